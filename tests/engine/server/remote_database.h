// A test folder served by a qthost process: the folder is published as the
// database "Books" to an administrator, and a remote session of the test's
// own engine logs in and opens it. Suites written against a local directory
// run a second time against this one.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "engine/core/data_session.h"
#include "engine/server/qthost_harness.h"
#include "engine/server/server_config.h"
#include "engine/storage/data_directory.h"

namespace kt7::test {

// Points a database component at a served "Books" through a new session
// component named `session_name`, connecting to `port` (the host's, or a
// proxy's in front of it) as the administrator the served folders publish.
template <class TSessionComponent, class TDatabaseComponent, class TOwner>
void UseServedBooks(TOwner* owner, TDatabaseComponent* database, const std::string& session_name,
                    int port) {
  auto* session = new TSessionComponent(owner);
  session->SetSessionName(session_name);
  session->SetSessionType(stRemote);
  session->SetRemoteAddress("127.0.0.1");
  session->SetRemotePort(port);
  session->SetRemoteUser("Boss");
  session->SetRemotePassword("pw");
  database->SetSessionName(session_name);
  database->SetRemoteDatabase("Books");
}

class RemoteDatabase {
 public:
  RemoteDatabase() = default;
  RemoteDatabase(const RemoteDatabase&) = delete;
  RemoteDatabase& operator=(const RemoteDatabase&) = delete;
  ~RemoteDatabase() {
    if (session_ != nullptr) {
      if (directory_ != nullptr) session_->CloseDirectory(directory_, false);
      engine_.FreeSession(session_);
    }
  }

  // Serves the folder as "Books" to an administrator (by default "Boss",
  // password "pw") on MainPort().
  // `more` changes the configuration further. A host already serving the
  // folder the same way is kept: a forked test child then reaches its
  // parent's host instead of starting one of its own.
  void Serve(const std::filesystem::path& folder, const std::string& user = "Boss",
             const std::string& password = "pw",
             const std::function<void(TConfiguration&)>& more = {}) {
    if (!more && host_.Alive() && host_.Folder() == folder && served_user_ == user &&
        served_password_ == password)
      return;
    served_user_ = user;
    served_password_ = password;
    WriteServerConfig(
        folder,
        [&](TConfiguration& config) {
          bool failed = false;
          // The built-in administrator takes the password given.
          if (!config.AddUser(user, password, 100, true, ""))
            config.ModifyUserPassword(user, password);
          config.AddDatabase("Books", "", folder.string(), failed);
          if (more) more(config);
        },
        30);
    ASSERT_TRUE(host_.Start(folder)) << host_.Stderr();
  }

  // Serves the folder and opens it through a logged-in remote session.
  void Start(const std::filesystem::path& folder,
             const std::function<void(TConfiguration&)>& more = {}) {
    Serve(folder, "Boss", "pw", more);
    if (::testing::Test::HasFatalFailure()) return;
    session_ = CreateSession(engine_);
    session_->SetSessionType(stRemote);
    session_->RemoteAddress = "127.0.0.1";
    session_->RemotePort = host_.MainPort();
    session_->RemoteUser = "Boss";
    session_->RemotePassword = "pw";
    session_->Connect();
    session_->Login();
    directory_ = session_->OpenDirectory("Books", "", false, false, false);
  }

  // Points a database component at the served "Books" through a new
  // session component "Remote" (the component types come from the caller,
  // so that this header needs no component library).
  template <class TSessionComponent, class TDatabaseComponent, class TOwner>
  void UseComponents(TOwner* owner, TDatabaseComponent* database) {
    UseServedBooks<TSessionComponent>(owner, database, "Remote", MainPort());
  }

  TDataDirectory* Directory() const { return directory_; }
  int MainPort() const { return host_.MainPort(); }
  QtHost& Host() { return host_; }
  TDataSession* Session() const { return session_; }

 private:
  QtHost host_;
  std::string served_user_;
  std::string served_password_;
  TDataEngine engine_;
  TDataSession* session_ = nullptr;
  TDataDirectory* directory_ = nullptr;
};

}  // namespace kt7::test
