#pragma once

#include <google/protobuf/message.h>

namespace mervane {

class DecodeBudget;

/// Decodes `size` packed-column bytes at `data` into `message`, whose type may
/// be known only at run time, through its descriptor and reflection.
/// `factory` gives the prototype of every message type nested in the message
/// (the factory behind the message's own reflection). Stricter than the
/// generated decoders: surplus values, several values for a singular field and
/// unreadable mappings fail the decode. The message is not cleared first, and
/// values decoded before a failure stay. With a `budget`, the decode also
/// draws from what is left of it, as ParseColumnarWithin does.
bool ParseColumnarByReflection(google::protobuf::Message* message, const char* data, int size,
                               google::protobuf::MessageFactory* factory, DecodeBudget* budget = nullptr);

}  // namespace mervane
