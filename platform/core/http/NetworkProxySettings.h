#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace tesk::http {

/// The proxy of one request.
class NetworkProxySettings {
 public:
  enum class Type : std::int32_t {
    kNone = 0,
    kHttp = 1,
    kHttps = 2,
    kSocks4 = 3,
    kSocks4a = 4,
    kSocks5 = 5,
    kSocks5h = 6,
  };

  NetworkProxySettings& SetType(Type type) {
    type_ = type;
    return *this;
  }
  NetworkProxySettings& SetPort(std::uint16_t port) {
    port_ = port;
    return *this;
  }
  NetworkProxySettings& SetHostName(std::string host_name) {
    host_name_ = std::move(host_name);
    return *this;
  }
  NetworkProxySettings& SetUsername(std::string username) {
    username_ = std::move(username);
    return *this;
  }
  NetworkProxySettings& SetPassword(std::string password) {
    password_ = std::move(password);
    return *this;
  }

  Type GetType() const { return type_; }
  std::uint16_t GetPort() const { return port_; }
  const std::string& GetHostName() const { return host_name_; }
  const std::string& GetUsername() const { return username_; }
  const std::string& GetPassword() const { return password_; }

 private:
  Type type_ = Type::kNone;
  std::uint16_t port_ = 0;
  std::string host_name_;
  std::string username_;
  std::string password_;
};

}  // namespace tesk::http
