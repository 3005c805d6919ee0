#include "mapsdk/datastore/common/CallersCode.h"

#include <exception>
#include <new>

#include "platform/core/log/Log.h"

namespace tesk::quellan::datastore {
namespace {

constexpr char kCallersCodeLogTag[] = "DataStore";

thread_local int t_depth = 0;

}  // namespace

CallersCode::Scope::Scope() { ++t_depth; }

CallersCode::Scope::~Scope() { --t_depth; }

bool CallersCode::OnThisThread() { return t_depth > 0; }

void CallersCode::Threw(const char* name, const std::exception_ptr& thrown) noexcept {
  try {
    std::rethrow_exception(thrown);
  } catch (const std::bad_alloc&) {
    TESK_LOG_ERROR(kCallersCodeLogTag,
                   "The %s callback threw an exception, what='out of memory (std::bad_alloc)'; carried on as if it "
                   "returned",
                   name);
  } catch (const std::exception& error) {
    TESK_LOG_ERROR(kCallersCodeLogTag, "The %s callback threw an exception, what='%s'; carried on as if it returned",
                   name, error.what());
  } catch (...) {
    TESK_LOG_ERROR(kCallersCodeLogTag, "The %s callback threw an unknown exception; carried on as if it returned",
                   name);
  }
}

}  // namespace tesk::quellan::datastore
