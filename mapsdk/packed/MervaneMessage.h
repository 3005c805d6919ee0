#pragma once

namespace mervane {

/// The second base of every packed schema message: decodes one top level of
/// packed-column bytes into the message itself.
class MervaneMessage {
 public:
  // constexpr so that protoc's constant-initialised default instances of the
  // deriving messages still compile.
  constexpr MervaneMessage() = default;
  constexpr MervaneMessage(const MervaneMessage&) = default;
  constexpr MervaneMessage& operator=(const MervaneMessage&) = default;
  virtual ~MervaneMessage() = default;

  /// Decodes `size` bytes at `data`; true on success. The message is not
  /// cleared first, and values decoded before a failure stay.
  virtual bool ParseColumnar(const char* data, int size) = 0;
};

}  // namespace mervane
