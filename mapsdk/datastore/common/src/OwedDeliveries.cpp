/*
 * Counts open scopes per thread, so OnThisThread stays true until the outermost of nested scopes
 * has ended.
 */
#include "mapsdk/datastore/common/OwedDeliveries.h"

namespace tesk::quellan::datastore {
namespace {

thread_local int t_owed_scopes = 0;

}  // namespace

OwedDeliveries::Scope::Scope() { ++t_owed_scopes; }

OwedDeliveries::Scope::~Scope() { --t_owed_scopes; }

bool OwedDeliveries::OnThisThread() { return t_owed_scopes != 0; }

}  // namespace tesk::quellan::datastore
