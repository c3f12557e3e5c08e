// TBaseThread: one connection of a server port. It receives framed
// requests, unpacks them (decipher, decompress), hands each code to its
// dispatcher, packs the reply (compress, header, encipher) and sends it,
// and builds error replies. TServerThread serves the main port: connect,
// reconnect, login, logout and the session parameters; every other request
// is answered 11308 until its handler exists.
//
// Receiving: a whole message must arrive within the connection time-out;
// buffers grow with the bytes that arrive, never to a claimed total; a frame
// over the cap (64 KiB before login), a total below 27 or a payload beyond
// the total closes the connection without a reply.
//
// Threads: the connection's own thread runs everything; Abort (another
// connection's reconnect, the listener's stop) may come from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/remote_protocol.h"
#include "engine/server/server_handles.h"
#include "engine/server/server_listener.h"
#include "engine/storage/index_file_format.h"
#include "engine/support/field_descriptor.h"

namespace kt7 {

class TDataServer;
class TDataSession;
class TDataDirectory;
class TDataCursor;
class TBaseSession;
class TServerSession;
class TQueryStatement;

class TBaseThread : public TConnectionRunner {
 public:
  TBaseThread(TDataServer& server, int handle);
  ~TBaseThread() override;

  void Run() override;
  void Abort() override { CloseConnection(); }
  bool Authenticated() const override { return authenticated_; }
  // Shuts the socket down (from any thread); the owner closes it.
  void CloseConnection();
  bool Connected() const { return open_; }
  // True once the connection is closed, the server stops it, or the client
  // has gone (its end of the socket shut or reset); a long statement asks
  // at each progress step and stops.
  bool ClientGone() const;

  TDataServer& Server() const { return server_; }
  uint32_t ThreadID() const { return thread_id_; }
  const std::string& RemoteAddress() const { return remote_address_; }
  const std::string& ClientComputer() const { return client_computer_; }
  int32_t ClientProcess() const { return client_process_; }
  int64_t ClientVersion() const { return client_version_; }
  bool Encrypted() const { return encrypted_; }
  uint16_t RequestCode() const { return request_code_; }
  std::string GetUserName() const;

 protected:
  enum TReceive { rcTimeout = 0, rcFrame = 1, rcBroken = 2 };
  TReceive ReceiveRequest();
  // Deciphers and decompresses the received frame (15002 when its payload
  // does not decompress); false for a frame that cannot be what it says.
  bool UnpackRequest();
  void ProcessRequest();
  // Sends the packed reply unless the request was a PING or the handler
  // ended the connection; a failed send or a refusal closes it.
  void FinishRequest();
  virtual void Start() {}
  virtual void Finish() {}
  // Answers every code 11308.
  virtual void DispatchRequest(uint16_t code);
  // The steps of every port before its own requests: PING (no reply), the
  // handshake (a refusal or failure ends the connection after the reply),
  // the session guard and the login, each answered here. True when `code`
  // is to be served for a logged-in session.
  bool PassSessionSteps(uint16_t code);
  // The handshake and login of a port (each answers 11308 here).
  virtual void ConnectParams() { ReplyInvalidRequest(); }
  virtual void Reconnect() { ReplyInvalidRequest(); }
  virtual void Login() { ReplyInvalidRequest(); }

  // ---- Replies
  void BeginReply(uint16_t code = 0);
  void PackReply();
  bool SendReply();
  // The error reply of the current exception (logged unless it is one of
  // the routine record conflicts).
  void ReplyError(const std::exception_ptr& error, const std::string& statement = {});
  // The context an engine error carries to the client: its table without the
  // data file extension.
  static ErrorContext ClientErrorContext(const EMOVARIEngineError& error,
                                         std::string_view data_extension);
  void ReplyInvalidRequest();
  bool RequireSession();
  bool RequireLogin();

  // ---- Server callbacks, from inside a handler's engine operation. Sends
  // reply code 11284 with the kind and what `arguments` writes; for the
  // kinds that await an answer (0, 1, 3, 6, 7, 8) serves the client's
  // requests until its CALLBACKRESPONSE, which `answer` reads. The handler's
  // own request and reply are kept meanwhile. False when no answer came (the
  // default answer then stands); kinds 3, 6, 7 and 8 send nothing once the
  // thread is terminated.
  bool ServerCallback(int16_t kind, const std::function<void(TFrameWriter&)>& arguments,
                      const std::function<void(TFrameReader&)>& answer = {});
  TReceive WaitForCallbackResponse();

  // ---- Request items, each checked against its field: an item past the
  // end raises 15002; a wider number or a text over 255 bytes raises 11308.
  int64_t ReadInteger(size_t width);
  uint8_t ReadByte() { return static_cast<uint8_t>(ReadInteger(1)); }
  bool ReadBool() { return ReadInteger(1) != 0; }
  int16_t ReadInt16() { return static_cast<int16_t>(ReadInteger(2)); }
  int32_t ReadInt32() { return static_cast<int32_t>(ReadInteger(4)); }
  int64_t ReadInt64() { return ReadInteger(8); }
  std::string ReadText();
  std::string_view ReadItem() { return reader_.ReadItem(); }

  void Log(uint8_t kind, uint8_t category, std::string message,
           const std::string* user_name = nullptr);
  // An error entry a client can make at will, by sending bad frames: the
  // same text is logged at most once a second, with the count of those left
  // out since.
  void LogBurst(std::string text);
  // The handshake's items: client version, (RECONNECT: the session id into
  // `id`), encrypted, client computer and process; 11308 on a connection
  // that has a session already.
  void ReadConnectItems(int32_t* id);
  // The accepted CONNECTPARAMS: session id, server version, from client
  // version 42300 the int32 3, and the 11-byte text "MOVARIVCLCS".
  void ReplyConnected();
  // A refused handshake: the warning entry, the bare reply and the end of
  // the connection after it.
  void Refuse(uint16_t code, uint8_t category, const char* text);
  // The login block (int32 length, then the block the client always
  // enciphers: length byte and user name, length byte and password),
  // deciphered with the connection's key; the block's copy is wiped. False
  // for a block that is not laid out so.
  bool ReadLoginBlock(std::string& user, std::string& password);
  // Waits for the login's turn; false when the client left meanwhile (the
  // connection is then closed, nothing replied). A client that asked for
  // them (the int32 after the login block: its interval in milliseconds) is
  // sent a notice of the time left at that interval, so that it knows it
  // waits rather than taking the silence for a lost server.
  // `wait_ms` is the server's LoginWaitMs of the attempt's turn.
  bool AwaitLoginTurn(const std::function<int()>& wait_ms);
  // Overwrites a secret's bytes so that no copy of it lingers.
  static void Wipe(void* data, size_t length);
  // The wait between attempts to take up a session still attached elsewhere.
  static constexpr int kReconnectWaitMs = 200;

  TDataServer& server_;
  TDataSocket socket_;
  TFrameReader reader_;
  TFrameWriter writer_;
  TBaseSession* session_ = nullptr;
  bool handshake_pending_ = true;
  bool drop_after_reply_ = false;
  bool no_reply_ = false;       // the handler closed the connection itself, or the request rides
  bool abortive_ = false;       // dropped for a time-out or a broken frame or send
  bool unpack_failed_ = false;  // the request's frame did not decipher or decompress
  int64_t client_version_ = 0;
  bool encrypted_ = false;
  TCipherContext cipher_;
  uint8_t reply_level_ = 0;
  uint16_t reply_code_ = 0;
  uint16_t request_code_ = 0;
  // Requests answered without an error since the last error reply, and that
  // error: a commit sent behind writes it must not outlive reads them.
  int64_t answered_in_a_row_ = 0;
  std::exception_ptr last_error_;
  std::string remote_address_;
  std::string client_computer_;
  int32_t client_process_ = 0;
  int32_t client_features_ = -1;  // -1: the client named none (older clients)
  uint32_t thread_id_ = 0;
  std::atomic<bool> open_{true};
  std::atomic<bool> terminated_{false};
  std::chrono::steady_clock::time_point accepted_;
  std::atomic<bool> authenticated_{false};  // logged in when it last waited for a request
};

class TServerThread : public TBaseThread {
 public:
  using TBaseThread::TBaseThread;
  TServerSession* Session() const;
  // The folder of a database name for the session's user: "Memory" gives
  // the session's own in-memory folder (its client's computer text and its
  // id), so that no client shares in-memory tables with another; a database that is unknown, or that a user who is no
  // administrator may not read, raises 11294.
  std::string DatabaseDirectory(std::string_view database_name) const;

 protected:
  void Finish() override;
  void DispatchRequest(uint16_t code) override;

 private:
  void ConnectParams() override;
  void Reconnect() override;
  void Login() override;
  void Logout();
  void SessionParams();
  // The checks CONNECTPARAMS and RECONNECT share; false after the refusal.
  bool CheckConnection(bool reconnect);
  void InstallHooks(TServerSession* session);
  void ReleaseUserSlot(TServerSession* session);

  // ---- Data requests, one family per source file; false for a code the
  // family does not serve.
  // Answers a request with the error of a failed start that rode ahead of
  // it (the first request after it, then every other write until the
  // transaction's end); true when it did.
  bool AnswerRefusedStart(uint16_t code);
  // Ends a failed start's refusal at the commit, rollback or directory
  // close of its directory; the commit is then answered with its error.
  void EndRefusedStart(uint16_t code, int32_t handle);
  bool DispatchDatabaseRequest(uint16_t code);
  bool DispatchCursorRequest(uint16_t code);
  bool DispatchBlockRequest(uint16_t code);
  bool DispatchBlobFilterRequest(uint16_t code);
  bool DispatchTableRequest(uint16_t code);
  bool DispatchSqlRequest(uint16_t code);
  void CreateStatement();
  void PrepareStatement();
  void ExecuteStatement();
  void SaveStatementResult();
  // The result cursor's description that a prepared SELECT answers.
  void WriteResultDescription(int32_t statement_handle, TQueryStatement* statement);
  // Points the statement's callbacks that its kind uses at this client, each
  // when wanted.
  void SetStatementCallbacks(TQueryStatement* statement, bool progress, bool data_lost, bool log);
  // A statement's result cursor belongs to its statement: the client may
  // read it, never open, close or free it (11308).
  static void CheckNotStatementCursor(const TDataCursor* cursor);
  // What create and alter carry besides their options.
  struct TDefinitionItems {
    std::vector<std::string> stop_words;
    CharSet space{};
    CharSet include{};
    std::vector<TFieldDescriptor> fields;
    std::vector<TIndexDescriptor> indexes;
    TIndexDescriptor text{};
  };
  // Field and index descriptors, their counts checked before allocating.
  void ReadDescriptors(TDefinitionItems& items);
  // Points the cursor's callbacks at this client (kinds 2, 4, 5 and 6), or
  // clears each one not wanted.
  void SetCursorCallbacks(TDataCursor* cursor, bool progress, bool step, bool log, bool data_lost);
  // The callbacks of long operations, sent to this client (kinds 2, 4, 5
  // and 6); an unanswered data-lost question stops the operation.
  void SendProgress(int percent);
  void SendStepProgress(std::string_view step, int percent);
  void SendLog(std::string_view message);
  void AskDataLost(uint8_t cause, std::string_view context, bool& stop_asking, bool& proceed);
  // Asks the client what a mode-2 stream load does with a record it failed
  // to store (callback kind 8); the engine's failure when it does not answer.
  uint8_t AskCachedUpdateError(TDataCursor* cursor, int32_t record_number, const uint8_t* record,
                               bool retry, uint8_t kind, const std::exception_ptr& error,
                               const uint8_t* current);
  // A callback filter's record test: the session's client is asked
  // (callback kind 1).
  static bool AcceptFilterRecord(void* session, int32_t record_size, const uint8_t* record,
                                 int32_t record_number);
  void OpenDataDir();
  // The folder of this session's own in-memory database.
  std::string MemoryFolder() const;
  void BackupRequest(uint16_t code);
  // A server procedure's parameter block, read into the procedure hook's
  // buffer (procedure_params.h), and a result buffer written as a block.
  std::vector<uint8_t> ReadProcedureParams();
  void WriteProcedureParams(const std::vector<uint8_t>& params);

  TServerHandles& Handles();
  TDataSession& EngineSession();
  TDataDirectory* ReadDirectory();
  TDataCursor* ReadCursor(int32_t* handle_out);
  // Raises 11288 when the session's user lacks the right (one of the
  // configuration's right bits) on the directory's database.
  void CheckRight(TDataDirectory* directory, int32_t right);
  // Raises 11288 unless the user may write the directory's database in some
  // way (insert, update or delete): a lock that keeps others from writing,
  // or from opening, is a writer's to take.
  void CheckWriteRight(TDataDirectory* directory);
  // Whether the user may write the directory's database in some way.
  bool MayWrite(TDataDirectory* directory);
  // A count-and-texts list, its count checked against what arrived.
  std::vector<std::string> ReadNameList();
  std::string BackupPath(TDataDirectory* directory, std::string_view name);
  // Raises 11013 for a table name with path parts or whose files in the
  // directory's folder include a link (CheckClientTableFiles).
  void CheckTableFiles(TDataDirectory* directory, std::string_view name);
  // The same for every table a prepared statement names, in its own
  // database or another.
  void CheckStatementTables(TQueryStatement* statement);
  // Reads the client's position items and, when the cursor is out of step,
  // moves it to the client's record.
  void SyncClientPosition(int32_t handle, TDataCursor* cursor);
  // Reads a record buffer of exactly the cursor's record size (or, when
  // allowed, an empty item) into record_.
  void ReadRecordBuffer(TDataCursor* cursor, bool may_be_empty);
  void WriteRecordBuffer(TDataCursor* cursor);
  bool WriteRecordBack(int32_t handle, TDataCursor* cursor);
  void WriteReadAhead(int32_t handle, TDataCursor* cursor, uint16_t code, int32_t count,
                      bool from_current);
  // The reply of a search: found, the state and, when wanted, record_.
  void WriteFoundReply(TDataCursor* cursor, bool found, bool record_wanted);
  void WriteLockedRead(TDataCursor* cursor);
  void ReadBlobBlock(TDataCursor* cursor);
  // 11308 when a BLOB field of record_ names a BLOB the cursor has not open
  // or a block chain other than the changed record's own.
  // Requires: record_ holds the client's record; stored is the record a
  // MODIFY changes (null for an append).
  void CheckBlobReferences(TDataCursor* cursor, const uint8_t* stored);
  // A block's slot count, refused (11308) unless its records and bookmarks
  // fit a frame.
  size_t CheckedSlotCount(TDataCursor* cursor, int32_t count) const;
  // An item of exactly `length` bytes (else 11308).
  void ReadExactItem(void* dest, size_t length);

  std::vector<uint8_t> record_;  // the record buffer of the current request
};

// The administration port's thread: an encrypted handshake, a login of an
// administrator, then the requests that manage the configuration, the log,
// the main listener and the data sessions (admin_thread.cpp). Every request
// after the handshake checks the login first.
class TAdminThread : public TBaseThread {
 public:
  using TBaseThread::TBaseThread;

 protected:
  void Finish() override;
  void DispatchRequest(uint16_t code) override;

 private:
  void ConnectParams() override;
  void Reconnect() override;
  void Login() override;
  void Logout();
  void ReleaseUserSlot();
  // The requests of the table; false for a code it does not serve.
  bool DispatchAdminRequest(uint16_t code);
  bool UserRequest(uint16_t code);
  bool DatabaseRequest(uint16_t code);
  bool ProcedureRequest(uint16_t code);
  bool EventRequest(uint16_t code);
  bool ServerRequest(uint16_t code);
  bool SessionRequest(uint16_t code);
  double ReadDouble();
  void WriteDouble(double value);
  void WriteList(const std::vector<std::string>& list);

  std::string slot_user_;  // the user whose connection count this connection raised
};

}  // namespace kt7
