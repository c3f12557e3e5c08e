// Connection threads of the server ports and the main port's handshake,
// login, logout and session parameters.
#include "engine/server/server_thread.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <map>
#include <thread>
#include <utility>

#include "engine/core/data_session.h"
#include "engine/server/data_server.h"
#include "engine/storage/data_directory.h"
#include "engine/support/engine_error.h"
#include "engine/support/os_layer.h"
#include "engine/support/text_helpers.h"
#include "platform/core/cp1252.h"
#include "platform/core/format.h"

namespace kt7 {
namespace {

constexpr size_t kMaxItemText = 255;
// A login block holds two counted texts of at most 255 characters.
constexpr size_t kMaxLoginBlock = 520;

using Clock = std::chrono::steady_clock;

int RemainingMs(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

// ---- TBaseThread

TBaseThread::TBaseThread(TDataServer& server, int handle)
    : server_(server),
      socket_(handle),
      remote_address_(PeerAddressOf(handle)),
      accepted_(Clock::now()) {
  const TMD5Digest& key = server.CipherKey();
  cipher_ = server.Engine().CryptoInit(key.data(), key.size());
  // A client's requests come in runs (a lookup after a lookup, a grid's
  // blocks): the next one is looked for before the thread sleeps.
  socket_.SetLooksBeforeSleeping(true);
}

TBaseThread::~TBaseThread() = default;

void TBaseThread::CloseConnection() {
  if (open_.exchange(false)) ::shutdown(socket_.Handle(), SHUT_RDWR);
}

bool TBaseThread::ClientGone() const {
  if (!open_ || terminated_) return true;
  // Looked at without reading: a ping may wait in the socket meanwhile.
  pollfd entry{socket_.Handle(), POLLRDHUP, 0};
  return ::poll(&entry, 1, 0) == 1 && (entry.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

std::string TBaseThread::GetUserName() const {
  return session_ == nullptr ? std::string() : session_->UserName;
}

void TBaseThread::Log(uint8_t kind, uint8_t category, std::string message,
                      const std::string* user_name) {
  server_.LogEvent(TLogEntry{.Kind = kind,
                             .Category = category,
                             .Message = std::move(message),
                             .ClientVersion = client_version_,
                             .RemoteAddress = remote_address_,
                             .Encrypted = encrypted_,
                             .UserName = user_name != nullptr ? *user_name : GetUserName(),
                             .RequestCode = request_code_,
                             .ThreadID = thread_id_,
                             .SessionID = session_ != nullptr ? session_->ID : 0});
}

void TBaseThread::Run() {
  thread_id_ = CurrentThreadID();
  try {
    Start();
    while (!terminated_ && open_) {
      TReceive received = rcBroken;
      try {
        received = ReceiveRequest();
      } catch (const std::exception& e) {
        Log(lkError, 0, std::string("Internal error receiving request [") + e.what() + "]");
      }
      if (received != rcFrame) {
        abortive_ = true;
        CloseConnection();
        break;
      }
      try {
        ProcessRequest();
      } catch (const std::exception& e) {
        // What a client's frames make fail, it can make fail again and
        // again: the same entry is summed up rather than repeated.
        LogBurst(std::string("Internal error processing request [") + e.what() + "]");
        CloseConnection();
      }
      reader_.Shrink();
      writer_.Shrink();
    }
  } catch (const std::exception& e) {
    Log(lkError, 0, std::string("Internal error [") + e.what() + "]");
  }
  try {
    Finish();
  } catch (const std::exception& e) {
    Log(lkError, 0, std::string("Internal error [") + e.what() + "]");
  }
  CloseConnection();
  if (abortive_) {
    // A dropped peer gets a reset: whatever it left unread or unsent is
    // discarded at once instead of lingering in the kernel.
    const linger reset{1, 0};
    ::setsockopt(socket_.Handle(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  }
}

void TBaseThread::LogBurst(std::string text) {
  const size_t more = server_.CountBurst(text);
  if (more == TDataServer::kBurstQuiet) return;
  if (more > 0) text += " (" + std::to_string(more) + " more since the last entry)";
  Log(lkError, 0, std::move(text));
}

TBaseThread::TReceive TBaseThread::ReceiveRequest() {
  const bool logged_in = session_ != nullptr && !session_->UserName.empty();
  authenticated_ = logged_in;
  int timeout_ms = server_.Configuration().ConnectionTimeout() * 1000;
  // A connection that has not logged in within the pre-login time goes:
  // idle sockets cannot hold the slots that desktops need.
  if (const int pre_login = server_.Limits().PreLoginSeconds; !logged_in && pre_login > 0) {
    timeout_ms = std::min(timeout_ms, RemainingMs(accepted_ + std::chrono::seconds(pre_login)));
    if (timeout_ms == 0) return rcTimeout;
  }
  if (socket_.WaitReadable(timeout_ms) != 1) return rcTimeout;
  // The whole message must arrive within one time-out: a client that
  // trickles bytes cannot hold the thread for ever.
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  const size_t cap =
      logged_in ? server_.Limits().MaxFrameAfterLogin : server_.Limits().MaxFrameBeforeLogin;
  uint8_t* frame = reader_.Prepare(kFrameHeaderSize);
  size_t done = 0;
  size_t total = 20;
  // The first read follows the wait above; the socket's buffer usually
  // holds the whole frame after it.
  bool ready = true;
  while (done < total) {
    if (!open_ || terminated_) return rcBroken;
    if (!std::exchange(ready, false) && socket_.WaitReadable(RemainingMs(deadline)) != 1)
      return rcBroken;
    const size_t want = std::min(total - done, kNetworkChunkSize);
    const long got = socket_.Receive(frame + done, want);
    if (got <= 0) return rcBroken;
    done += static_cast<size_t>(got);
    if (done == 20 && total == 20) {
      if (!AcceptedFrameDigest(server_.Engine(), frame)) return rcBroken;
      total = static_cast<uint32_t>(frame[16] | frame[17] << 8 | frame[18] << 16 |
                                    static_cast<uint32_t>(frame[19]) << 24);
      if (total < kFrameHeaderSize || total > cap) return rcBroken;
    }
    // Room for the next chunk only: the buffer follows what arrived.
    if (done < total) frame = reader_.Prepare(std::min(total, done + kNetworkChunkSize));
  }
  reader_.Prepare(total);
  return rcFrame;
}

bool TBaseThread::UnpackRequest() {
  const bool logged_in = session_ != nullptr && !session_->UserName.empty();
  const size_t cap =
      logged_in ? server_.Limits().MaxFrameAfterLogin : server_.Limits().MaxFrameBeforeLogin;
  TCipherContext* cipher = !handshake_pending_ && encrypted_ ? &cipher_ : nullptr;
  bool unpacked = false;
  unpack_failed_ = false;
  try {
    unpacked = reader_.Unpack(server_.Engine(), cipher, cap);
  } catch (...) {
    request_code_ = reader_.Code();
    reply_level_ = AskedCompressionLevel(reader_.CompressionByte());
    if (reply_level_ > 9) reply_level_ = 0;
    unpack_failed_ = true;
    throw;
  }
  request_code_ = reader_.Code();
  reply_level_ = AskedCompressionLevel(reader_.CompressionByte());
  // A compression byte no peer writes asks for a level no compressor has:
  // the frame is refused as one that does not decompress, answered plainly.
  if (unpacked && reply_level_ > 9) {
    reply_level_ = 0;
    unpack_failed_ = true;
    RaiseError(MOVARI_UNCOMPRESS);
  }
  return unpacked;
}

void TBaseThread::ProcessRequest() {
  no_reply_ = false;
  reply_code_ = 0;
  try {
    if (!UnpackRequest()) {
      // A payload beyond its frame: nothing sane to answer.
      CloseConnection();
      return;
    }
    DispatchRequest(request_code_);
  } catch (...) {
    ReplyError(std::current_exception());
  }
  FinishRequest();
}

void TBaseThread::FinishRequest() {
  if (request_code_ == REQUEST_PING || no_reply_ || !open_ || terminated_) return;
  answered_in_a_row_ = reply_code_ == 0 ? answered_in_a_row_ + 1 : 0;
  if (!SendReply()) {
    abortive_ = true;
    CloseConnection();
  } else if (drop_after_reply_) {
    CloseConnection();
  }
  handshake_pending_ = false;
}

bool TBaseThread::ServerCallback(int16_t kind, const std::function<void(TFrameWriter&)>& arguments,
                                 const std::function<void(TFrameReader&)>& answer) {
  const bool awaits = kind == kCallbackPassword || kind == kCallbackFilter ||
                      kind == kCallbackProgressAbort || kind == kCallbackDataLost ||
                      kind == kCallbackProcedureProgress || kind == kCallbackCachedUpdateError;
  if (terminated_ && (kind == kCallbackProgressAbort || kind == kCallbackDataLost ||
                      kind == kCallbackProcedureProgress || kind == kCallbackCachedUpdateError))
    return false;
  // The handler's request and half-built reply wait while the client is
  // asked (and while requests it makes meanwhile are served).
  TFrameWriter saved_writer = std::move(writer_);
  writer_ = TFrameWriter();
  TFrameReader saved_reader;
  saved_reader.Assign(reader_);
  const uint16_t saved_reply_code = reply_code_;
  const uint16_t saved_request_code = request_code_;
  const auto restore = [&] {
    writer_ = std::move(saved_writer);
    reader_.Assign(saved_reader);
    reply_code_ = saved_reply_code;
    request_code_ = saved_request_code;
  };
  bool answered = false;
  try {
    BeginReply(MOVARI_REMOTECALLBACK);
    writer_.WriteInt16(kind);
    if (arguments) arguments(writer_);
    PackReply();
    if (!SendReply()) {
      CloseConnection();
    } else if (awaits && WaitForCallbackResponse() == rcFrame) {
      if (answer) answer(reader_);
      answered = true;
    }
  } catch (...) {
    restore();
    throw;
  }
  restore();
  return answered;
}

TBaseThread::TReceive TBaseThread::WaitForCallbackResponse() {
  while (!terminated_ && open_) {
    const TReceive received = ReceiveRequest();
    if (received != rcFrame) return received;
    no_reply_ = false;
    reply_code_ = 0;
    try {
      if (!UnpackRequest()) {
        CloseConnection();
        return rcBroken;
      }
      if (request_code_ == REQUEST_CALLBACKRESPONSE) return rcFrame;
      DispatchRequest(request_code_);
    } catch (...) {
      ReplyError(std::current_exception());
    }
    FinishRequest();
  }
  return rcBroken;
}

void TBaseThread::DispatchRequest(uint16_t code) {
  if (code == REQUEST_PING) return;
  ReplyInvalidRequest();
}

void TBaseThread::BeginReply(uint16_t code) {
  writer_.Begin();
  reply_code_ = code;
}

void TBaseThread::PackReply() {
  TCipherContext* cipher = !handshake_pending_ && encrypted_ ? &cipher_ : nullptr;
  writer_.Pack(server_.Engine(), reply_code_, reply_level_, client_version_, cipher);
}

bool TBaseThread::SendReply() {
  // A client that stops reading cannot hold the thread for longer than one
  // time-out either.
  const int timeout_ms = server_.Configuration().ConnectionTimeout() * 1000;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  const uint8_t* frame = writer_.Frame();
  const size_t total = writer_.FrameLength();
  size_t done = 0;
  // A reply goes at once while the socket has room; only a full socket is
  // waited on.
  while (done < total) {
    if (!open_ || terminated_) return false;
    const ssize_t sent =
        ::send(socket_.Handle(), frame + done, std::min(total - done, kNetworkChunkSize),
               MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent > 0) {
      done += static_cast<size_t>(sent);
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return false;
    pollfd entry{socket_.Handle(), POLLOUT, 0};
    if (::poll(&entry, 1, RemainingMs(deadline)) != 1) return false;
  }
  return true;
}

ErrorContext TBaseThread::ClientErrorContext(const EMOVARIEngineError& error,
                                             std::string_view data_extension) {
  ErrorContext context;
  context.user_name = error.ErrorUserName;
  context.database_name = error.ErrorDatabaseName;
  context.table_name = ExtractFileNameWithoutExtension(error.ErrorTableName, data_extension);
  context.field_name = error.ErrorFieldName;
  context.index_name = error.ErrorIndexName;
  context.message = error.ErrorMessage;
  context.procedure_name = error.ErrorProcedureName;
  context.event_name = error.ErrorEventName;
  context.line = error.ErrorLine;
  context.column = error.ErrorColumn;
  return context;
}

void TBaseThread::ReplyError(const std::exception_ptr& error, const std::string& statement) {
  uint16_t code = MOVARI_REMOTEUNKNOWN;
  ErrorContext context;
  std::string message;
  bool routine = false;
  try {
    std::rethrow_exception(error);
  } catch (const EMOVARIEngineError& e) {
    code = static_cast<uint16_t>(e.ErrorCode);
    message = e.what();
    context = ClientErrorContext(e, server_.Engine().TableDataExtension);
    routine = code == 8708 || code == 8709 || code == 8710 || code == 9729;
  } catch (const std::exception& e) {
    message = e.what();
    context.message = message.substr(0, kMaxItemText);
  } catch (...) {
    message = "Unknown exception";
    context.message = message;
  }
  if (!routine) {
    std::string text = "Engine error [" + message + "]";
    if (!statement.empty()) text += " SQL [" + statement + "]";
    text = text.substr(0, kMaxItemText);
    if (std::exchange(unpack_failed_, false))
      LogBurst(text);
    else
      Log(lkError, 0, text);
  }
  last_error_ = error;
  BeginReply(code);
  WriteErrorReply(writer_, context, client_version_);
  PackReply();
}

void TBaseThread::ReplyInvalidRequest() {
  BeginReply(MOVARI_REMOTEINVREQUEST);
  WriteErrorReply(writer_, ErrorContext{}, client_version_);
  PackReply();
}

bool TBaseThread::RequireSession() {
  if (session_ != nullptr) return true;
  ReplyInvalidRequest();
  return false;
}

bool TBaseThread::RequireLogin() {
  if (session_ != nullptr && !session_->UserName.empty()) return true;
  ReplyInvalidRequest();
  return false;
}

int64_t TBaseThread::ReadInteger(size_t width) {
  const std::string_view item = reader_.ReadItem();
  const auto* p = reinterpret_cast<const uint8_t*>(item.data());
  if (item.size() > width) RaiseInvalidRequest();
  switch (item.size()) {
    case 1:
      return p[0];
    case 2:
      return static_cast<int16_t>(p[0] | p[1] << 8);
    case 4:
      return static_cast<int32_t>(p[0] | p[1] << 8 | p[2] << 16 |
                                  static_cast<uint32_t>(p[3]) << 24);
    case 8: {
      uint64_t value = 0;
      for (int i = 7; i >= 0; --i) value = value << 8 | p[i];
      return static_cast<int64_t>(value);
    }
    default:
      RaiseInvalidRequest();
  }
}

std::string TBaseThread::ReadText() {
  const std::string_view item = reader_.ReadItem();
  if (item.size() > kMaxItemText) RaiseInvalidRequest();
  return std::string(item);
}

// ---- TServerThread

TServerSession* TServerThread::Session() const {
  return static_cast<TServerSession*>(session_);
}

std::string TServerThread::DatabaseDirectory(std::string_view database_name) const {
  if (IsMemoryDatabaseName(database_name)) return MemoryFolder();
  std::string directory;
  if (!server_.Configuration().GetDatabaseDirectory(GetUserName(), database_name, directory))
    RaiseError(MOVARI_REMOTENODB, ErrorContext{.database_name = std::string(database_name)});
  return directory;
}

bool TBaseThread::PassSessionSteps(uint16_t code) {
  switch (code) {
    case REQUEST_PING:
      return false;
    case REQUEST_CONNECTPARAMS:
    case REQUEST_RECONNECT:
      // Any failure of the handshake refuses the connection.
      try {
        if (code == REQUEST_CONNECTPARAMS)
          ConnectParams();
        else
          Reconnect();
      } catch (...) {
        drop_after_reply_ = true;
        throw;
      }
      return false;
    default:
      break;
  }
  if (!RequireSession()) return false;
  if (code == REQUEST_LOGIN) {
    Login();
    return false;
  }
  return RequireLogin();
}

void TServerThread::DispatchRequest(uint16_t code) {
  if (!PassSessionSteps(code)) return;
  if (AnswerRefusedStart(code)) return;
  switch (code) {
    case REQUEST_LOGOUT:
      return Logout();
    case REQUEST_SESSIONPARAMS:
      return SessionParams();
    default:
      if (DispatchDatabaseRequest(code) || DispatchCursorRequest(code) ||
          DispatchBlockRequest(code) || DispatchBlobFilterRequest(code) ||
          DispatchTableRequest(code) || DispatchSqlRequest(code))
        return;
      ReplyInvalidRequest();
  }
}

void TBaseThread::ReadConnectItems(int32_t* id) {
  client_version_ = ReadInt64();
  if (id != nullptr) *id = ReadInt32();
  encrypted_ = ReadBool();
  client_computer_ = ReadText();
  client_process_ = ReadInt32();
  client_features_ = reader_.AtEnd() ? -1 : ReadInt32();
  // A second handshake on one connection would strand the first session.
  if (session_ != nullptr) RaiseInvalidRequest();
}

void TBaseThread::ReplyConnected() {
  BeginReply(0);
  writer_.WriteInt32(session_->ID);
  writer_.WriteInt64(kEngineVersionNumber);
  if (client_version_ >= kVersionConnectExtra) writer_.WriteInt32(3);
  writer_.WriteText("MOVARIVCLCS");
  if (client_features_ >= 0) writer_.WriteInt32(client_features_ & kServerFeatures);
  PackReply();
}

void TBaseThread::Refuse(uint16_t code, uint8_t category, const char* text) {
  Log(lkWarning, category, text);
  BeginReply(code);
  PackReply();
  drop_after_reply_ = true;
}

bool TServerThread::CheckConnection(bool reconnect) {
  if (!encrypted_ && server_.Settings().ServerEncryptedOnly) {
    Refuse(MOVARI_REMOTEENCRYPTREQ, 11,
           reconnect ? "Re-connection rejected, encrypted connection required"
                     : "Connection rejected, encrypted connection required");
    return false;
  }
  if (!server_.CanAcceptConnection()) {
    Refuse(MOVARI_REMOTEMAXCONNECT, 11,
           reconnect ? "Re-connection rejected, max connections reached"
                     : "Connection rejected, max connections reached");
    return false;
  }
  if (!server_.Configuration().IsAddressAllowed(remote_address_)) {
    Refuse(MOVARI_REMOTEADDRESSBLOCK, 10,
           reconnect ? "Re-connection rejected, address is blocked"
                     : "Connection rejected, address is blocked");
    return false;
  }
  return true;
}

void TServerThread::InstallHooks(TServerSession* session) {
  TDataServer& server = server_;
  TDataSession& engine_session = *session->EngineSession();
  const auto rights_of = [&server, session](std::string_view database) -> uint32_t {
    if (IsMemoryDatabaseName(database)) return kAllRights;
    return static_cast<uint32_t>(
        server.Configuration().GetDatabaseRights(session->UserName, database));
  };
  // The password and procedure-progress hooks ask this connection's client;
  // a reconnection binds them to the new connection.
  engine_session.OnPassword = [this](TDataSession&, bool& proceed) {
    bool retry = false;
    ServerCallback(kCallbackPassword, {},
                   [&retry](TFrameReader& answer) { retry = answer.ReadBool(); });
    proceed = retry;
  };
  engine_session.OnProcedureProgress = [this](TDataSession&, std::string_view status, int percent,
                                              bool& abort) {
    if (terminated_) {
      abort = true;
      return;
    }
    ServerCallback(
        kCallbackProcedureProgress,
        [&](TFrameWriter& w) {
          w.WriteText(status);
          w.WriteInt16(static_cast<int16_t>(percent));
          w.WriteBool(abort);
        },
        [&abort](TFrameReader& answer) { abort = answer.ReadBool(); });
  };
  // Databases a statement names are found through the configuration; each
  // stays open for the session once named, so repeated statements share it.
  engine_session.OnDatabaseDirectory = [this, named = std::map<std::string, TDataDirectory*>()](
                                           TDataSession& s,
                                           std::string_view database) mutable -> TDataDirectory* {
    std::string key = Trim(database);
    Cp1252UpperCase(key);
    if (const auto it = named.find(key); it != named.end()) return it->second;
    TDataDirectory* directory =
        s.OpenDirectory(database, DatabaseDirectory(database), true, true, false);
    named.emplace(std::move(key), directory);
    return directory;
  };
  // Statements name files to import from and export to; both need a user
  // who may change the database, and an export writes only over text.
  engine_session.OnResolveFilePath = [&server, rights_of, session](TDataSession& s,
                                                                   std::string_view folder,
                                                                   std::string_view name) {
    std::string database;
    bool allowed = false;
    for (const auto& directory : s.Directories()) {
      if (directory->Path() != folder) continue;
      database = directory->GetDatabaseName();
      allowed =
          allowed || IsMemoryDatabaseName(database) || (rights_of(database) & kRightInsert) != 0;
    }
    if (!allowed)
      RaiseError(MOVARI_REMOTENOTAUTH,
                 ErrorContext{.user_name = session->UserName, .database_name = database});
    std::string path = server.ClientFilePath(folder, name);
    CheckOverwrite(server.Engine(), path, TClientFileKind::kText);
    return path;
  };
  engine_session.OnDatabaseRights = [rights_of](TDataSession&, std::string_view database,
                                                uint32_t& rights) { rights = rights_of(database); };
  engine_session.OnCheckDatabaseRight = [rights_of, session](TDataSession&,
                                                             TDataDirectory* directory, int right) {
    if (directory == nullptr || right < 0 || right > 10) return;
    const std::string database = directory->GetDatabaseName();
    if ((rights_of(database) & (1u << right)) == 0)
      RaiseError(MOVARI_REMOTENOTAUTH,
                 ErrorContext{.user_name = session->UserName, .database_name = database});
  };
}

void TServerThread::ReleaseUserSlot(TServerSession* session) {
  if (session == nullptr || !session->HoldsUserSlot) return;
  server_.Configuration().RemoveUserConnection(session->SlotUser);
  session->HoldsUserSlot = false;
  session->SlotUser.clear();
}

void TServerThread::ConnectParams() {
  ReadConnectItems(nullptr);
  if (client_version_ / 10000 != 4) {
    Refuse(MOVARI_REMOTEVERSION, 11, "Connection rejected, incorrect client version");
    return;
  }
  if (!CheckConnection(false)) return;
  TServerSession* session = server_.AddSession(this);
  session_ = session;
  InstallHooks(session);
  Log(lkInformation, 3, "Connection accepted");
  ReplyConnected();
}

void TServerThread::Reconnect() {
  int32_t id = 0;
  ReadConnectItems(&id);
  if (!CheckConnection(true)) return;
  const int timeout_ms = server_.Configuration().ConnectionTimeout() * 1000;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  TServerSession* session = nullptr;
  for (;;) {
    bool retry = false;
    session = server_.ReconnectSession(this, id, retry);
    if (session != nullptr) break;
    if (!retry) {
      Refuse(MOVARI_REMOTECONNECT, 9, "Re-connection rejected, session not found");
      return;
    }
    if (RemainingMs(deadline) == 0 || !open_ || terminated_) {
      // The session is there, still held by the old connection's thread:
      // the client may come back for it later.
      Refuse(MOVARI_REMOTECOMMLOST, 9, "Re-connection rejected, session still in use");
      return;
    }
    // The old connection's thread ends and lets go of the session meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(kReconnectWaitMs));
  }
  session_ = session;
  InstallHooks(session);
  // The client sends again the request whose reply it lost: each cursor
  // goes back to where the client stands rather than read on from where
  // that reply left it.
  session->Handles.AllOutOfStep();
  if (!session->UserName.empty()) {
    if (!server_.Configuration().AddUserConnection(session->UserName)) {
      Refuse(MOVARI_REMOTEMAXCONNECT, 11, "Connection rejected, max user connections reached");
      return;
    }
    session->HoldsUserSlot = true;
    session->SlotUser = session->UserName;
  }
  Log(lkInformation, 4, "Re-connection accepted");
  BeginReply(0);
  PackReply();
}

void TBaseThread::Wipe(void* data, size_t length) {
  volatile auto* p = static_cast<volatile uint8_t*>(data);
  for (size_t i = 0; i < length; ++i) p[i] = 0;
}

bool TBaseThread::ReadLoginBlock(std::string& user, std::string& password) {
  const int32_t length = ReadInt32();
  const std::string_view item = ReadItem();
  if (length < 0 || static_cast<size_t>(length) != item.size() || item.size() > kMaxLoginBlock)
    RaiseInvalidRequest();
  uint8_t block[kMaxLoginBlock];
  std::memcpy(block, item.data(), item.size());
  // The block is always enciphered, whatever the connection's setting.
  server_.Engine().DecryptBuffer(cipher_, block, item.size());
  const size_t size = item.size();
  bool well_formed = false;
  if (size >= 2) {
    const size_t user_length = block[0];
    if (2 + user_length <= size) {
      const size_t password_length = block[1 + user_length];
      if (2 + user_length + password_length <= size) {
        user.assign(reinterpret_cast<const char*>(block + 1), user_length);
        password.assign(reinterpret_cast<const char*>(block + 2 + user_length), password_length);
        well_formed = true;
      }
    }
  }
  Wipe(block, sizeof block);
  return well_formed;
}

bool TBaseThread::AwaitLoginTurn(const std::function<int()>& wait_ms) {
  const int32_t asked = reader_.AtEnd() ? 0 : ReadInt32();
  const int interval_ms = asked <= 0 ? 0 : std::clamp<int32_t>(asked, 100, 60000);
  auto next_notice = std::chrono::steady_clock::now();
  for (int left = wait_ms(); left > 0 && !ClientGone(); left = wait_ms()) {
    if (interval_ms > 0 && std::chrono::steady_clock::now() >= next_notice) {
      ServerCallback(kCallbackLoginWait, [left](TFrameWriter& w) { w.WriteInt32(left); });
      next_notice = std::chrono::steady_clock::now() + std::chrono::milliseconds(interval_ms);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(50, left)));
  }
  // Gone before its turn: no password is checked and the name's count is
  // untouched (LoginWaitMs takes a turn only once it has come).
  if (!ClientGone()) return true;
  no_reply_ = true;
  CloseConnection();
  return false;
}

void TServerThread::Login() {
  std::string user;
  std::string password;
  const bool well_formed = ReadLoginBlock(user, password);

  // Guessing passwords gets slower for a user name after repeated attempts
  // (and for an address trying many names); a client that gives up frees
  // the thread.
  TDataServer::LoginTurn turn = server_.TakeLoginTurn(remote_address_, user);
  if (!AwaitLoginTurn([&] { return server_.LoginWaitMs(turn); })) {
    Wipe(password.data(), password.size());
    return;
  }

  TConfiguration& configuration = server_.Configuration();
  if (configuration.DenyLogins()) {
    Wipe(password.data(), password.size());
    Log(lkWarning, 13, "Login denied", &user);
    BeginReply(MOVARI_REMOTENOLOGIN);
    PackReply();
    return;
  }
  const bool valid = well_formed && configuration.CheckUserPassword(user, password);
  Wipe(password.data(), password.size());
  if (!valid) {
    Log(lkWarning, 12, "Invalid login", &user);
    BeginReply(MOVARI_REMOTEINVLOGIN);
    PackReply();
    // The name's next turn counts from the answer (see the admin port's).
    server_.LoginFailed(turn);
    return;
  }
  server_.LoginSucceeded(remote_address_, user);
  TServerSession* session = Session();
  // Logging in again as the same user keeps the slot already held; another
  // user's slot is given back only once the new one is taken.
  if (!(session->HoldsUserSlot && SameNameIgnoreCase(session->SlotUser, user))) {
    if (!configuration.AddUserConnection(user)) {
      Log(lkWarning, 11, "Connection rejected, max user connections reached", &user);
      BeginReply(MOVARI_REMOTEMAXCONNECT);
      PackReply();
      return;
    }
    ReleaseUserSlot(session);
    session->HoldsUserSlot = true;
    session->SlotUser = user;
  }
  server_.LoginSession(session, user);
  Log(lkInformation, 6, "Login", &user);
  BeginReply(0);
  PackReply();
}

void TServerThread::Logout() {
  TServerSession* session = Session();
  Log(lkInformation, 7, "Logout");
  ReleaseUserSlot(session);
  session_ = nullptr;
  server_.RemoveSession(session);
  no_reply_ = true;
}

void TServerThread::SessionParams() {
  const bool force_buffer_flush = ReadBool();
  const bool strict_change_detection = ReadBool();
  const uint8_t lock_retry_count = ReadByte();
  const int16_t lock_wait_time = ReadInt16();
  const uint8_t lock_protocol = ReadByte();
  const int16_t progress_steps = ReadInt16();
  TDataSession& engine_session = *Session()->EngineSession();
  engine_session.SetForceBufferFlush(force_buffer_flush);
  engine_session.SetStrictChangeDetection(strict_change_detection);
  engine_session.SetLockRetryCount(lock_retry_count);
  engine_session.SetLockWaitTime(static_cast<uint16_t>(lock_wait_time));
  engine_session.SetLockProtocol(lock_protocol == 0 ? lpPessimistic : lpOptimistic);
  engine_session.SetProgressSteps(static_cast<uint16_t>(progress_steps));
  BeginReply(0);
  PackReply();
}

void TServerThread::Finish() {
  const uint16_t saved_code = request_code_;
  request_code_ = 0;
  Log(lkInformation, 5, "Connection closed");
  request_code_ = saved_code;
  TServerSession* session = Session();
  if (session == nullptr) return;
  // The hooks that reach this connection go with it.
  session->EngineSession()->OnPassword = nullptr;
  session->EngineSession()->OnProcedureProgress = nullptr;
  // A stopping listener rolls back the session's transactions at once: their
  // locks would hold up every other session that is still finishing (a
  // session waiting for the database's transaction lock does not look at
  // the stop), and the whole stop would wait for their retries.
  if (server_.Stopped()) {
    for (const auto& directory : session->EngineSession()->Directories()) {
      if (!directory->TransactionActive()) continue;
      try {
        directory->RollbackTransaction(true);
      } catch (const EMOVARIEngineError&) {
        // Rolled back when the session is freed.
      }
    }
  }
  ReleaseUserSlot(session);
  session_ = nullptr;
  server_.DisconnectSession(session);
}

}  // namespace kt7
