// The half of a statement that differs between a local session, where this
// engine parses and runs it, and a remote one, where the server does and
// each operation is one request. TQueryStatement chooses its body once,
// when it is made, and keeps everything both share (text, kind, row limit,
// counts, plan lines, callbacks) itself.
//
// Threads: as its statement (one thread at a time).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace kt7 {

class TDataCursor;
class TQueryStatement;
struct TStatementExecuteOptions;

class TStatementBody {
 public:
  virtual ~TStatementBody() = default;
  // Once the statement is registered with its directory.
  virtual void Create() = 0;
  virtual void Prepare(std::string_view text, int32_t line, int32_t column) = 0;
  virtual bool Execute(const TStatementExecuteOptions& options, TDataCursor*& result,
                       std::string& plan) = 0;
  virtual void SaveResult(std::string_view database_name, std::string_view table_name,
                          uint8_t option) = 0;
  virtual TDataCursor* ResultCursor() const = 0;
};

// The local body lives in query_statement.cpp, the remote one with its
// request frames in query_statement_remote.cpp.
std::unique_ptr<TStatementBody> MakeLocalStatementBody(TQueryStatement& statement);
std::unique_ptr<TStatementBody> MakeRemoteStatementBody(TQueryStatement& statement);

}  // namespace kt7
