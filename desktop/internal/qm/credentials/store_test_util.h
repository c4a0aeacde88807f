// Test support: a fake daemon with a device status, the exchange and an
// open write gate that the credential and configuration calls take, and
// builders of the objects they read.
//
// Test-only: included by *_test.cc files, never by the library.
#ifndef DESKTOP_INTERNAL_QM_CREDENTIALS_STORE_TEST_UTIL_H_
#define DESKTOP_INTERNAL_QM_CREDENTIALS_STORE_TEST_UTIL_H_

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "desktop/internal/qm/apiread/exchange.h"
#include "desktop/internal/qm/write_gate.h"
#include "internal/cli/localapi/devicestatus/status.h"
#include "internal/cli/localapi/request.h"
#include "pkg/api/domain.h"
#include "testing/fake_daemon/fake_daemon.h"

namespace qm::credentials {

struct openDaemon {
  struct {
    bool Running = true;
    std::string Version = "1.0";
  } Daemon;
  std::string CLIVersion = "1.0";
};

inline devicestatus::Origin hubOrigin(std::string connection = "c1") {
  return devicestatus::Origin{.Name = "hub",
                              .URL = "https://hub.example",
                              .User = "ana",
                              .DefaultNamespace = "team",
                              .LoggedIn = true,
                              .WriteConnection = std::move(connection)};
}

// The route serving req: its method and its path without the query.
inline qmtest::Route routeOf(const localapi::Request& req) {
  return qmtest::Route::Exact(req.Method, req.Target.substr(0, req.Target.find('?')));
}

// One object as JSON text.
inline std::string objectJSON(std::string_view kind, std::string_view name, std::string_view origin,
                              std::string_view ns, std::string_view subject,
                              nlohmann::json spec = nullptr, std::string_view version = "1") {
  nlohmann::json o = {
      {"kind", kind},
      {"metadata",
       {{"name", name}, {"namespace", ns}, {"origin", origin}, {"resourceVersion", version}}}};
  if (!subject.empty()) o["metadata"]["annotations"] = {{api::DomainKey("subject"), subject}};
  if (!spec.is_null()) o["spec"] = spec;
  return o.dump();
}

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = qmtest::FakeDaemon::Start();
    ASSERT_TRUE(started.has_value()) << started.error().Text();
    daemon_ = std::move(*started);
    send_ = apiread::socketExchange(daemon_->SocketPath());
    gate_ = WriteGateOf(openDaemon{});
  }

  void ServeStatus(const devicestatus::Status& status) {
    daemon_->Serve(qmtest::Route::Exact("GET", "/device/v1/status"),
                   qmtest::Response::Json(200, status.MarshalJSON()));
  }
  void SignedInAtHub(std::string connection = "c1") {
    ServeStatus({.Origins = {hubOrigin(std::move(connection))}});
  }

  // Requests that are not the device status, as "METHOD target".
  std::vector<std::string> Sent() const {
    std::vector<std::string> out;
    for (const auto& r : daemon_->Requests()) {
      if (r.target == "/device/v1/status") continue;
      out.push_back(r.method + " " + r.target);
    }
    return out;
  }

  std::unique_ptr<qmtest::FakeDaemon> daemon_;
  apiread::Exchange send_;
  WriteGate gate_;
};

}  // namespace qm::credentials

#endif  // DESKTOP_INTERNAL_QM_CREDENTIALS_STORE_TEST_UTIL_H_
