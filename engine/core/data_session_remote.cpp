// The remote half of the engine session: the connection to a database
// server, the login, the session parameters, the exchange of one request
// with its callbacks, time-out and one reconnection, the keep-alive ping and
// the trace records.
//
// Relies on: remote_protocol.h for frames and the socket, the engine object
// for the signature, cipher and compression, thread_timer.h for the ping.
// Must never: put a password into a trace record, a log or an error; send a
// fully sent request that changes stored data, or one a start went with, a
// second time; interleave the frames of two exchanges (the session lock is
// held for each).
#include <algorithm>
#include <cstring>
#include <utility>

#include "engine/core/data_session.h"
#include "engine/support/engine_error.h"
#include "engine/support/os_layer.h"
#include "engine/support/text_helpers.h"
#include "platform/core/datetime.h"
#include "platform/core/exceptions.h"

namespace kt7 {
namespace {

constexpr size_t kMaxLoginName = 255;
constexpr int kMaxLoginFailures = 3;

void WipeText(std::string& text) {
  std::fill(text.begin(), text.end(), '\0');
  text.clear();
}

std::string ClientName() {
  return GetComputerNameText() + std::to_string(CurrentProcessID());
}

// The "process" the server keeps with a session and matches on reconnection:
// the process, not the calling thread, so that any thread of this program
// (the keep-alive ping's among them) can take a lost connection up again.
int32_t ClientProcessNumber() {
  return static_cast<int32_t>(CurrentProcessID());
}

}  // namespace

std::string TDataSession::GetRemoteName() const {
  if (!remote_) return {};
  return RemoteHost.empty() ? RemoteAddress : RemoteHost;
}

void TDataSession::RaiseConnectionLost() {
  RaiseError(MOVARI_REMOTECOMMLOST, ErrorContext{.remote_name = GetRemoteName()});
}

// ---- Lock and buffers

void TDataSession::Lock() {
  EnterSectionLock(lock_);
}

void TDataSession::Unlock() {
  request_.Shrink();
  control_.Shrink();
  reply_.Shrink();
  LeaveSectionLock(lock_);
}

// ---- Trace and progress

void TDataSession::Trace(uint8_t kind, uint32_t duration, uint16_t request_code,
                         int32_t request_size, uint16_t reply_code, int32_t reply_size,
                         bool rides) {
  if (!RemoteTrace || !OnRemoteTrace) return;
  try {
    TTraceRecord record;
    record.TimeStamp = Now();
    record.Kind = kind;
    record.Duration = duration;
    record.Encryption = remote_encryption_ ? 1 : 0;
    record.Compression = RemoteCompression;
    record.Rides = rides;
    record.Host = RemoteHost;
    record.Address = RemoteAddress;
    record.Port = RemotePort;
    record.Service = RemoteService;
    record.User = RemoteUser;
    if (kind == 3) {
      record.RequestCode = request_code;
      record.RequestName = std::string(RequestName(request_code));
      record.RequestSize = request_size;
    } else if (kind == 4) {
      record.ReplyCode = reply_code;
      record.ReplyName = std::string(ErrorName(reply_code));
      record.ReplySize = reply_size;
    }
    OnRemoteTrace(*this, std::move(record));
  } catch (...) {
    // A failing trace hook never breaks the exchange.
  }
}

TTransferProgress TDataSession::Progress(bool send) {
  // The ping's frames are the connection's business, not the user's.
  if (pinging_) return {};
  if (send && OnSendProgress)
    return [this](int64_t done, int percent) { OnSendProgress(*this, done, percent); };
  if (!send && OnReceiveProgress)
    return [this](int64_t done, int percent) { OnReceiveProgress(*this, done, percent); };
  return {};
}

// ---- Connection

void TDataSession::OpenSocket(uint8_t trace_kind) {
  const uint32_t start = GetTickCountMs();
  try {
    socket_ = std::make_unique<TDataSocket>();
    if (!socket_->Open(RemoteHost, RemoteAddress, RemotePort, RemoteService))
      throw std::runtime_error("connect");
    socket_->SetLooksBeforeSleeping(true);
    connected_ = true;
    Trace(trace_kind, TickDifference(GetTickCountMs(), start), 0, 0, 0, 0);
    const TMD5Digest digest = MD5DigestOfString(remote_encryption_password_);
    cipher_ = engine_->CryptoInit(digest.data(), digest.size());
  } catch (...) {
    Disconnect();
    RaiseError(MOVARI_REMOTECONNECT, ErrorContext{.remote_name = GetRemoteName()});
  }
}

void TDataSession::Connect() {
  if (connected_) return;
  stop_asking_ = false;
  OpenSocket(0);
  no_encryption_ = true;
  try {
    SendConnectParams();
  } catch (...) {
    no_encryption_ = false;
    throw;
  }
  no_encryption_ = false;
}

void TDataSession::SendConnectParams() {
  Lock();
  try {
    SetRequestCode(REQUEST_CONNECTPARAMS);
    BeginRequest();
    request_.WriteInt64(kEngineVersionNumber);
    request_.WriteBool(remote_encryption_);
    request_.WriteText(ClientName());
    request_.WriteInt32(ClientProcessNumber());
    // Older servers ignore the item and answer without theirs.
    request_.WriteInt32(kClientFeatures);
    PackRequest();
    SendRequest();
    int16_t kind = 0;
    const uint16_t code = ProcessReply(kind);
    if (code != 0) {
      Disconnect();
      RaiseError(code, ErrorContext{.remote_name = GetRemoteName()});
    }
    session_id_ = reply_.ReadInt32();
    server_version_ = reply_.ReadInt64();
    server_extra_ = server_version_ >= kVersionConnectExtra ? reply_.ReadInt32() : 0;
    reply_.ReadText();  // the server's edition
    server_features_ = reply_.AtEnd() ? 0 : reply_.ReadInt32() & kClientFeatures;
  } catch (...) {
    Unlock();
    throw;
  }
  Unlock();
}

void TDataSession::Login() {
  int failures = 0;
  for (;;) {
    if (RemoteUser.empty() || RemotePassword.empty()) {
      if (!OnRemoteLogin) break;
      bool proceed = true;
      std::string user = RemoteUser;
      std::string password = RemotePassword;
      OnRemoteLogin(*this, user, password, proceed);
      if (!proceed) break;
      RemoteUser = user.substr(0, kMaxLoginName);
      RemotePassword = password.substr(0, kMaxLoginName);
      WipeText(password);
    }
    uint16_t code = 0;
    Lock();
    try {
      // Block: length byte, user, length byte, password, zeros up to 8.
      std::vector<uint8_t> block(2 + RemoteUser.size() + RemotePassword.size());
      block[0] = static_cast<uint8_t>(RemoteUser.size());
      std::memcpy(block.data() + 1, RemoteUser.data(), RemoteUser.size());
      block[1 + RemoteUser.size()] = static_cast<uint8_t>(RemotePassword.size());
      std::memcpy(block.data() + 2 + RemoteUser.size(), RemotePassword.data(),
                  RemotePassword.size());
      block.resize((block.size() + 7) / 8 * 8, 0);
      // Enciphered whatever the connection's setting.
      engine_->EncryptBuffer(cipher_, block.data(), block.size());
      SetRequestCode(REQUEST_LOGIN);
      BeginRequest();
      request_.WriteInt32(static_cast<int32_t>(block.size()));
      request_.WriteParam(block.data(), block.size());
      // Notices while the login waits for its turn, well within the time-out
      // (a server that does not know them ignores the item).
      const int64_t timeout_ms = static_cast<int64_t>(RemoteTimeout) * RemoteTimeoutUnitMs;
      request_.WriteInt32(static_cast<int32_t>(
          timeout_ms > 0 ? std::clamp<int64_t>(timeout_ms / 3, 100, 10000) : 10000));
      std::fill(block.begin(), block.end(), 0);
      PackRequest();
      try {
        SendRequest();
      } catch (...) {
        request_.Wipe();
        throw;
      }
      request_.Wipe();
      int16_t kind = 0;
      code = ProcessReply(kind);
      while (code == MOVARI_REMOTECALLBACK && kind == kCallbackLoginWait) {
        const int32_t left = reply_.ReadInt32();
        if (OnLoginWait) OnLoginWait(*this, left);
        code = ProcessReply(kind);
      }
    } catch (...) {
      Unlock();
      throw;
    }
    Unlock();
    if (code == 0) {
      logged_in_ = true;
      StartPing();
      return;
    }
    if (code != MOVARI_REMOTEINVLOGIN) {
      Disconnect();
      RaiseError(code, ErrorContext{.remote_name = GetRemoteName()});
    }
    WipeText(RemoteUser);
    WipeText(RemotePassword);
    if (++failures >= kMaxLoginFailures) break;
  }
  Disconnect();
  RaiseError(MOVARI_REMOTEINVLOGIN, ErrorContext{.remote_name = GetRemoteName()});
}

void TDataSession::SendSessionParams() {
  TRemoteCall call(*this, REQUEST_SESSIONPARAMS);
  TFrameWriter& out = call.Out();
  out.WriteBool(force_buffer_flush_);
  out.WriteBool(strict_change_detection_);
  out.WriteByte(lock_retry_count_);
  out.WriteInt16(static_cast<int16_t>(lock_wait_time_));
  out.WriteByte(lock_protocol_);
  out.WriteInt16(static_cast<int16_t>(progress_steps_));
  call.Send();
}

void TDataSession::SettingsChanged() {
  if (remote_ && logged_in_) SendSessionParams();
}

void TDataSession::Logout() {
  if (!logged_in_) return;
  StopPing();
  // The logout ends any transaction: a start still waiting goes nowhere.
  start_rides_ = false;
  // Writes of a transaction the logout ends go nowhere.
  for (TRidingWrite& write : riding_)
    if (write.answered) std::exchange(write.answered, nullptr)(nullptr);
  riding_.clear();
  try {
    EnsureConnected();
    Lock();
    try {
      SetRequestCode(REQUEST_LOGOUT);
      BeginRequest();
      PackRequest();
      try {
        SendRequest();
      } catch (...) {
        Reconnect();
        SendRequest();
      }
    } catch (...) {
    }
    Unlock();
  } catch (...) {
  }
  logged_in_ = false;
  Disconnect();
}

void TDataSession::Disconnect() {
  if (connected_) {
    if (socket_) socket_->Close();
    Trace(2, 0, 0, 0, 0, 0);
    connected_ = false;
  }
  socket_.reset();
}

void TDataSession::Reconnect() {
  if (stop_asking_) Abort();
  if (OnRemoteReconnect) {
    bool proceed = true;
    bool stop_asking = stop_asking_;
    OnRemoteReconnect(*this, proceed, stop_asking);
    stop_asking_ = stop_asking;
    if (!proceed) Abort();
    stop_asking_ = false;
  }
  ReopenSocket();
}

void TDataSession::ReopenSocket() {
  if (!connected_) OpenSocket(1);
  no_encryption_ = true;
  try {
    SendReconnect();
  } catch (...) {
    no_encryption_ = false;
    throw;
  }
  no_encryption_ = false;
}

void TDataSession::SendReconnect() {
  // The pending request stays in request_; the reconnect frame goes through
  // the control writer.
  control_.Begin();
  control_.WriteInt64(kEngineVersionNumber);
  control_.WriteInt32(session_id_);
  control_.WriteBool(remote_encryption_);
  control_.WriteText(ClientName());
  control_.WriteInt32(ClientProcessNumber());
  if (!SendControl(REQUEST_RECONNECT, true)) {
    Disconnect();
    RaiseConnectionLost();
  }
  int16_t kind = 0;
  const uint16_t code = ProcessReply(kind);
  if (code != 0) {
    Disconnect();
    RaiseError(code, ErrorContext{.remote_name = GetRemoteName()});
  }
}

void TDataSession::EnsureConnected() {
  if (!connected_) Reconnect();
}

// ---- Exchange

void TDataSession::PackRequest() {
  const bool encrypt = remote_encryption_ && !no_encryption_;
  request_.Pack(*engine_, request_code_, RemoteCompression, server_version_,
                encrypt ? &cipher_ : nullptr);
  request_sent_ = false;
}

void TDataSession::SendRequest() {
  const uint32_t start = GetTickCountMs();
  const uint8_t* frame = request_.Frame();
  size_t length = request_.FrameLength();
  size_t start_length = 0;
  size_t ride_length = 0;
  // Only a request of the logged-in session carries them: the handshake and
  // the login of a fresh connection come before any session to start in.
  const bool may_carry = request_code_ != REQUEST_CONNECTPARAMS && request_code_ != REQUEST_LOGIN;
  if (may_carry && (start_rides_ || !riding_.empty())) {
    // One write for all: a second write held back until the first is
    // acknowledged would cost the round trip the ride saves.
    both_.clear();
    TakeRidingFrames(both_, start_length, ride_length);
    both_.insert(both_.end(), frame, frame + length);
    frame = both_.data();
    length = both_.size();
  }
  const bool sent =
      socket_ && TransmitFrame(*socket_, frame, length, GetProgressStepPercent(), Progress(true));
  if (start_length + ride_length > 0) {
    both_.clear();
    if (both_.capacity() > kNetworkBufferStep) both_.shrink_to_fit();
  }
  if (!sent) {
    AbandonRidden();
    Disconnect();
    RaiseConnectionLost();
  }
  request_sent_ = true;
  const uint32_t duration = TickDifference(GetTickCountMs(), start);
  if (start_length > 0)
    Trace(3, duration, REQUEST_STARTTRANS, static_cast<int32_t>(start_length), 0, 0, true);
  for (const TRidingWrite& write : ridden_)
    Trace(3, duration, write.code, static_cast<int32_t>(write.frame.size()), 0, 0, true);
  Trace(3, duration, request_code_, static_cast<int32_t>(length - start_length - ride_length), 0,
        0);
}

void TDataSession::TakeRidingFrames(std::vector<uint8_t>& frames, size_t& start_length,
                                    size_t& ride_length) {
  if (start_rides_) {
    const bool encrypt = remote_encryption_ && !no_encryption_;
    start_.Pack(*engine_, REQUEST_STARTTRANS, RemoteCompression, server_version_,
                encrypt ? &cipher_ : nullptr);
    start_length = start_.FrameLength();
    frames.insert(frames.end(), start_.Frame(), start_.Frame() + start_length);
    start_rides_ = false;
    start_went_ = true;
  }
  for (TRidingWrite& write : riding_) {
    frames.insert(frames.end(), write.frame.begin(), write.frame.end());
    ride_length += write.frame.size();
    ridden_.push_back(std::move(write));
  }
  riding_.clear();
  if (!ridden_.empty()) writes_went_ = true;
}

void TDataSession::RideWrite(const void* owner, int32_t directory, TRideAnswer answered) {
  PackRequest();
  TRidingWrite& write = riding_.emplace_back();
  write.frame.assign(request_.Frame(), request_.Frame() + request_.FrameLength());
  write.code = request_code_;
  write.owner = owner;
  write.directory = directory;
  write.answered = std::move(answered);
}

int32_t TDataSession::RidingWritesOnlyOf(int32_t directory) const {
  // A read that rides is answered "done" whatever it read: only the client
  // can tell that its answer refuses the transaction, after the commit.
  for (const TRidingWrite& write : riding_)
    if (write.directory != directory || !RequestChangesStoredData(write.code)) return -1;
  return static_cast<int32_t>(riding_.size());
}

void TDataSession::RefuseRiddenRequest(int32_t directory, uint16_t code) {
  NoteRideFailure(directory, code, ErrorContext{.remote_name = GetRemoteName()});
}

void TDataSession::NoteRideFailure(int32_t directory, uint16_t code, ErrorContext context) {
  if (!fresh_failure_) fresh_failure_ = RideFailure{directory, code, context};
  for (const RideFailure& failure : ride_failures_)
    if (failure.directory == directory) return;
  ride_failures_.push_back(RideFailure{directory, code, std::move(context)});
}

void TDataSession::ReadRiddenReplies() {
  for (size_t i = 0; i < ridden_.size(); ++i) {
    // A write asks nobody here.
    const uint16_t code = AwaitReply({});
    TRidingWrite& write = ridden_[i];
    TRideAnswer answered = std::move(write.answered);
    if (code == 0) {
      if (answered) answered(&reply_);
      continue;
    }
    ErrorContext context = ReadErrorReply(reply_, server_version_);
    context.remote_name = GetRemoteName();
    NoteRideFailure(write.directory, code, std::move(context));
    if (answered) answered(nullptr);
  }
  ridden_.clear();
}

void TDataSession::AbandonRidden() {
  // Whether the server did them is not known: the transaction cannot end whole.
  for (TRidingWrite& write : ridden_) {
    NoteRideFailure(write.directory, MOVARI_REMOTECOMMLOST,
                    ErrorContext{.remote_name = GetRemoteName()});
    if (write.answered) std::exchange(write.answered, nullptr)(nullptr);
  }
  ridden_.clear();
}

void TDataSession::RaiseFreshRideFailure() {
  if (!fresh_failure_) return;
  RideFailure failure = std::move(*fresh_failure_);
  fresh_failure_.reset();
  RaiseError(failure.code, failure.context);
}

void TDataSession::SendRidingWrites(bool raise_failure) {
  if (riding_.empty()) return;
  Lock();
  try {
    // A request owed goes first, and the writes with it.
    PayOwedRequest();
    if (!riding_.empty()) {
      EnsureConnected();
      const uint32_t start = GetTickCountMs();
      // A start that rides goes first: the writes are the transaction's.
      std::vector<uint8_t> frames;
      size_t start_length = 0;
      size_t ride_length = 0;
      TakeRidingFrames(frames, start_length, ride_length);
      if (!socket_ || !TransmitFrame(*socket_, frames.data(), frames.size(),
                                     GetProgressStepPercent(), Progress(true))) {
        AbandonRidden();
        Disconnect();
        RaiseConnectionLost();
      }
      // The last is waited for: the round trip the others ride with.
      const uint32_t duration = TickDifference(GetTickCountMs(), start);
      if (start_length > 0)
        Trace(3, duration, REQUEST_STARTTRANS, static_cast<int32_t>(start_length), 0, 0, true);
      for (size_t i = 0; i < ridden_.size(); ++i)
        Trace(3, duration, ridden_[i].code, static_cast<int32_t>(ridden_[i].frame.size()), 0, 0,
              i + 1 < ridden_.size());
      try {
        ReadRiddenReplies();
      } catch (const EAbort&) {
        AbandonRidden();
        throw;
      } catch (...) {
        AbandonRidden();
        Disconnect();
        Reconnect();
        RaiseConnectionLost();
      }
      if (raise_failure)
        RaiseFreshRideFailure();
      else
        fresh_failure_.reset();
    }
  } catch (...) {
    Unlock();
    throw;
  }
  Unlock();
}

void TDataSession::DropRidingWrites(int32_t directory) {
  std::vector<TRidingWrite> kept;
  for (TRidingWrite& write : riding_) {
    if (write.directory != directory) {
      kept.push_back(std::move(write));
      continue;
    }
    if (write.answered) std::exchange(write.answered, nullptr)(nullptr);
  }
  riding_ = std::move(kept);
  std::erase_if(ride_failures_,
                [directory](const RideFailure& failure) { return failure.directory == directory; });
}

void TDataSession::ForgetRidingWrites(const void* owner) {
  for (std::vector<TRidingWrite>* list : {&riding_, &ridden_})
    for (TRidingWrite& write : *list)
      if (write.owner == owner) write.answered = nullptr;
}

void TDataSession::CheckRiddenWrites(int32_t directory) {
  for (const RideFailure& failure : ride_failures_)
    if (failure.directory == directory) RaiseError(failure.code, failure.context);
}

bool TDataSession::SendControl(uint16_t code, bool plain) {
  const bool encrypt = remote_encryption_ && !no_encryption_ && !plain;
  control_.Pack(*engine_, code, RemoteCompression, server_version_, encrypt ? &cipher_ : nullptr);
  const bool sent = socket_ && TransmitFrame(*socket_, control_.Frame(), control_.FrameLength(),
                                             GetProgressStepPercent(), Progress(true));
  if (sent) Trace(3, 0, code, static_cast<int32_t>(control_.FrameLength()), 0, 0);
  return sent;
}

uint16_t TDataSession::ProcessReply(int16_t& callback_kind) {
  callback_kind = 0;
  const int timeout_ms = static_cast<int>(
      std::min<int64_t>(static_cast<int64_t>(RemoteTimeout) * RemoteTimeoutUnitMs, 2147483647));
  while (socket_) {
    const uint32_t start = GetTickCountMs();
    const TReceiveResult received =
        ReceiveFrame(*socket_, *engine_, timeout_ms, engine_->MaxRemoteFrameSize, reply_,
                     GetProgressStepPercent(), Progress(false));
    if (received == rrTimeout) {
      if (!OnRemoteTimeout) break;
      bool stay_connected = false;
      OnRemoteTimeout(*this, stay_connected);
      if (!stay_connected) {
        Disconnect();
        Abort();
      }
      continue;
    }
    const bool encrypted = remote_encryption_ && !no_encryption_;
    if (received != rrFrame ||
        !reply_.Unpack(*engine_, encrypted ? &cipher_ : nullptr, engine_->MaxRemoteFrameSize))
      break;
    const uint16_t code = reply_.Code();
    Trace(4, TickDifference(GetTickCountMs(), start), 0, 0, code,
          static_cast<int32_t>(reply_.FrameLength()));
    if (code != MOVARI_REMOTECALLBACK) return code;
    const int16_t kind = reply_.ReadInt16();
    if (kind == kCallbackPassword) {
      const bool proceed = DoPassword();
      control_.Begin();
      control_.WriteBool(proceed);
    } else if (kind == kCallbackProcedureProgress) {
      const std::string status = reply_.ReadText();
      const int percent = static_cast<int>(reply_.ReadInteger());
      bool abort = reply_.ReadBool();
      if (OnProcedureProgress) OnProcedureProgress(*this, status, percent, abort);
      control_.Begin();
      control_.WriteBool(abort);
    } else {
      callback_kind = kind;
      return MOVARI_REMOTECALLBACK;
    }
    if (!SendControl(REQUEST_CALLBACKRESPONSE, false)) break;
  }
  Disconnect();
  RaiseConnectionLost();
}

uint16_t TDataSession::AwaitReply(const TRemoteCallbackHandler& handler) {
  int16_t kind = 0;
  uint16_t code = 0;
  while ((code = ProcessReply(kind)) == MOVARI_REMOTECALLBACK) {
    control_.Begin();
    bool answer = false;
    if (handler)
      answer = handler(kind, reply_, control_);
    else if (kind != kCallbackProgress && kind != kCallbackStepProgress && kind != kCallbackLog) {
      // Nobody here to ask: the server waits for a plain "no".
      control_.WriteByte(0);
      answer = true;
    }
    if (answer && !SendControl(REQUEST_CALLBACKRESPONSE, false)) {
      Disconnect();
      RaiseConnectionLost();
    }
  }
  return code;
}

void TDataSession::WaitForReply(const TRemoteCallbackHandler& handler) {
  start_went_ = false;
  writes_went_ = false;
  fresh_failure_.reset();
  for (int attempt = 0;; ++attempt) {
    try {
      if (attempt > 0) {
        // The stream's state after a failure is unknown: start afresh.
        Disconnect();
        Reconnect();
      }
      SendRequest();
      // The writes that went ahead are answered first, in turn.
      ReadRiddenReplies();
      AwaitReply(handler);
      return;
    } catch (const EAbort&) {
      throw;
    } catch (const TUnknownRemoteCallback&) {
      Disconnect();
      Reconnect();
      RaiseError(MOVARI_REMOTECALLBACK, ErrorContext{.remote_name = GetRemoteName()});
    } catch (...) {
      AbandonRidden();
      if (attempt > 0) throw;
      if ((request_sent_ && (RequestChangesStoredData(request_code_) || request_once_ ||
                             RequestChangesSessionState(request_code_))) ||
          start_went_ || writes_went_) {
        // The server may have done it: never twice. Reconnect for what
        // follows and report the loss. A start that went along may have
        // begun a transaction or not: the request is not sent without it.
        Disconnect();
        Reconnect();
        RaiseConnectionLost();
      }
    }
  }
}

void TDataSession::CheckReply() {
  const uint16_t code = reply_.Code();
  if (code == 0) return;
  ErrorContext context = ReadErrorReply(reply_, server_version_);
  context.remote_name = GetRemoteName();
  RaiseError(code, context);
}

// ---- Keep-alive ping

void TDataSession::SetRemotePing(bool value) {
  if (value == RemotePing) return;
  RemotePing = value;
  StopPing();
  StartPing();
}

void TDataSession::SetRemotePingInterval(int32_t seconds) {
  if (seconds == RemotePingInterval) return;
  RemotePingInterval = seconds;
  StopPing();
  StartPing();
}

void TDataSession::StartPing() {
  if (!logged_in_ || !RemotePing || ping_thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> guard(ping_mutex_);
    ping_terminate_ = false;
    ping_wanted_ = false;
  }
  ping_in_progress_ = false;
  ping_thread_ = std::thread([this] { PingThreadExecute(); });
  ping_timer_.SetInterval(static_cast<uint32_t>(
      std::max<int64_t>(1, static_cast<int64_t>(RemotePingInterval) * RemoteTimeoutUnitMs)));
  ping_timer_.SetOnTimer([this](TThreadTimer*) { PingTimerTick(); });
  ping_timer_.SetEnabled(true);
}

void TDataSession::StopPing() {
  ping_timer_.SetEnabled(false);
  if (!ping_thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> guard(ping_mutex_);
    ping_terminate_ = true;
  }
  ping_signal_.notify_all();
  ping_thread_.join();
}

void TDataSession::PingTimerTick() {
  if (ping_in_progress_.exchange(true)) return;
  {
    std::lock_guard<std::mutex> guard(ping_mutex_);
    ping_wanted_ = true;
  }
  ping_signal_.notify_all();
}

void TDataSession::PingThreadExecute() {
  for (;;) {
    {
      std::unique_lock<std::mutex> guard(ping_mutex_);
      ping_signal_.wait(guard, [this] { return ping_wanted_ || ping_terminate_; });
      if (ping_terminate_) return;
      ping_wanted_ = false;
    }
    SendPing();
    ping_in_progress_ = false;
  }
}

void TDataSession::SendPing() {
  Lock();
  pinging_ = true;
  try {
    EnsureConnected();
    control_.Begin();
    if (!SendControl(REQUEST_PING, false)) {
      Disconnect();
      Reconnect();
      control_.Begin();
      SendControl(REQUEST_PING, false);
    }
  } catch (...) {
    // A failed ping is left for the next exchange to notice.
  }
  pinging_ = false;
  Unlock();
}

// ---- Session and directory requests

void TDataSession::SendPassword(uint16_t code, std::string_view text) {
  TRemoteCall call(*this, code);
  if (code != REQUEST_DELALLPASSWORDS) call.Out().WriteText(text);
  call.Send();
}

TDataDirectory* TDataSession::OpenRemoteDirectory(std::string_view name, bool keep_tables_open) {
  int32_t handle = 0;
  bool read_only = false;
  {
    TRemoteCall call(*this, REQUEST_OPENDATADIR);
    call.Out().WriteText(name);
    if (server_version_ >= kVersionKeepTablesOpen) call.Out().WriteBool(keep_tables_open);
    TFrameReader& reply = call.Send();
    handle = reply.ReadInt32();
    read_only = reply.ReadBool();
  }
  const std::string trimmed_name = Trim(name);
  for (const auto& directory : directories_) {
    if (CompareNamesNoCase(Trim(directory.Owned().Name()), trimmed_name) == 0) {
      ++directory.Owned().UseCount;
      return directory.get();
    }
  }
  auto made = MakeSessionDirectory(this, std::string_view(), name);
  made->RemoteHandle = handle;
  made->SetRemoteReadOnly(read_only);
  made->UseCount = 1;
  made->KeepTablesOpen = keep_tables_open;
  directories_.emplace_back(std::move(made));
  return directories_.back().get();
}

void TDataSession::SendDirectoryClose(const TSessionDirectory& directory) {
  // Its transaction ends unfinished on the server: its waiting writes go nowhere.
  DropRidingWrites(directory.RemoteHandle);
  if (!logged_in_) return;
  try {
    TRemoteCall call(*this, REQUEST_CLOSEDATADIR);
    call.Out().WriteInt32(directory.RemoteHandle);
    call.Send();
  } catch (...) {
    // The directory goes all the same.
  }
}

void TDataSession::GetRemoteDatabaseNames(std::vector<std::string>& list) {
  TRemoteCall call(*this, REQUEST_GETDBNAMES);
  ReadRemoteNameList(call.Send(), list);
}

void TDataSession::SendStartServer() {
  TRemoteCall call(*this, REQUEST_STARTSERVER);
  call.Send();
}

void ReadRemoteNameList(TFrameReader& reply, std::vector<std::string>& list) {
  const int32_t count = reply.ReadInt32();
  // Each name needs at least its 4-byte length in the reply.
  if (count < 0 || static_cast<size_t>(count) > reply.Remaining() / 4)
    RaiseError(MOVARI_UNCOMPRESS);
  list.reserve(list.size() + static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) list.push_back(reply.ReadText());
}

// ---- Remote calls

void AnswerDataLostCallback(TFrameReader& in, TFrameWriter& answer,
                            const std::function<void(uint8_t cause, std::string_view context,
                                                     bool& stop_asking, bool& proceed)>& ask) {
  const uint8_t cause = in.ReadByte();
  const std::string context = in.ReadText();
  bool proceed = in.ReadBool();
  bool stop_asking = in.ReadBool();
  ask(cause, context, stop_asking, proceed);
  answer.WriteBool(proceed);
  answer.WriteBool(stop_asking);
}

void TDataSession::OweRequest(const void* owner, std::function<void()> pay) {
  PayOwedRequest();
  owed_owner_ = owner;
  owed_ = std::move(pay);
}

void TDataSession::ForgetOwedRequest(const void* owner) {
  if (owed_owner_ != owner) return;
  owed_owner_ = nullptr;
  owed_ = nullptr;
}

void TDataSession::PayOwedRequest() {
  if (owed_owner_ == nullptr) return;
  // Taken first: the owed request is itself a request.
  std::function<void()> pay = std::move(owed_);
  owed_owner_ = nullptr;
  owed_ = nullptr;
  pay();
}

bool TDataSession::RideStart(const std::function<void(TFrameWriter& items)>& write_items) {
  if (start_rides_) return false;
  start_.Begin();
  write_items(start_);
  start_.WriteByte(kStartRides);
  start_rides_ = true;
  // Counted as a STARTTRANS of its own was: what a cursor read before the
  // start is not served after it.
  ++requests_;
  ++change_requests_;
  return true;
}

TRemoteCall::TRemoteCall(TDataSession& session, uint16_t code) : session_(session) {
  session_.Lock();
  try {
    // Under the lock, which the owed request's own call enters again.
    session_.PayOwedRequest();
    session_.EnsureConnected();
  } catch (...) {
    session_.Unlock();
    throw;
  }
  session_.SetRequestCode(code);
  session_.BeginRequest();
}

TRemoteCall::~TRemoteCall() {
  session_.Unlock();
}

TFrameReader& TRemoteCall::Send(const TRemoteCallbackHandler& handler) {
  session_.PackRequest();
  session_.WaitForReply(handler);
  // A write that went ahead failed first.
  session_.RaiseFreshRideFailure();
  session_.CheckReply();
  return session_.Reply();
}

void TRemoteCall::Ride(const void* owner, int32_t directory, TDataSession::TRideAnswer answered) {
  session_.RideWrite(owner, directory, std::move(answered));
}

}  // namespace kt7
