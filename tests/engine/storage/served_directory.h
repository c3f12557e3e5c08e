// The directory a storage suite works in. Built as usual it is the suite's
// own folder's directory; built with KT7_REMOTE_FIXTURE defined (the suites
// included once more by tests/engine/server/remote_*_test.cpp) it is the same
// folder served by a qthost process and opened through a remote session, so
// the same tests run a second time remotely. Tests that look into this
// process's files or engine check kServedRemotely and stay local.
#pragma once

#include <filesystem>
#include <memory>

#include "engine/core/data_session.h"
#include "engine/storage/data_directory.h"

#ifdef KT7_REMOTE_FIXTURE
#include "engine/server/remote_database.h"
#endif

namespace kt7::test {

#ifdef KT7_REMOTE_FIXTURE
inline constexpr bool kServedRemotely = true;
#else
inline constexpr bool kServedRemotely = false;
#endif

class ServedDirectory {
 public:
  // Remotely: starts the server on the folder and opens it. Locally: the
  // suite's directory, which the suite may close and open again.
  void Serve(const std::filesystem::path& folder, const std::unique_ptr<TDataDirectory>& local) {
    local_ = &local;
#ifdef KT7_REMOTE_FIXTURE
    remote_.Start(folder);
#else
    (void)folder;
#endif
  }
  TDataDirectory* Directory() const {
#ifdef KT7_REMOTE_FIXTURE
    return remote_.Directory();
#else
    return local_->get();
#endif
  }
  // The session the directory belongs to: the remote one, or `local`.
  TDataSession& Session(TDataSession& local) const {
#ifdef KT7_REMOTE_FIXTURE
    (void)local;
    return *remote_.Session();
#else
    return local;
#endif
  }

 private:
  const std::unique_ptr<TDataDirectory>* local_ = nullptr;
#ifdef KT7_REMOTE_FIXTURE
  RemoteDatabase remote_;
#endif
};

}  // namespace kt7::test
