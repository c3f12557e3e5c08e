// TMOVARIQuery: runs SQL text through an engine statement (TQueryStatement)
// and, for a SELECT, shows the result as a dataset. The text may hold
// several statements separated by ";" (a script), run one after another;
// parameters are marked ":name" in the text and given through Params or
// taken from a master dataset through DataSource.
//
// The query prepares one statement at a time: the engine text of the
// current statement (markers replaced by "?") comes from the parameter
// parser of TMOVARIParams, which also keeps the positions where the current
// statement starts and ends, so that a retry runs the same statement again.
//
// The result cursor of an executed SELECT belongs to the statement; the
// dataset only reads it, and unpreparing frees it.
//
// Misuse raises the platform's database error; engine errors pass on unless
// OnQueryError decides otherwise. Used by the thread that owns it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/movari_dataset.h"
#include "engine/components/movari_table.h"
#include "engine/components/query_params.h"
#include "platform/core/exceptions.h"
#include "platform/core/string_list.h"
#include "platform/data/data_source.h"

namespace kt7 {

class TQueryStatement;
class TMOVARIQuery;

enum TAbortAction : uint8_t { aaContinue, aaRetry, aaAbort };

using TAbortProgressEvent = std::function<void(TObject* Sender, uint16_t PercentDone, bool& Abort)>;
using TAbortErrorEvent =
    std::function<void(TObject* Sender, const Exception& E, TAbortAction& Action)>;

// The link of a detail query to its master: a new master record (or the
// link becoming active) re-opens the query.
class TMOVARIQueryDataLink : public TDetailDataLink {
 public:
  explicit TMOVARIQueryDataLink(TMOVARIQuery* query) : query_(query) {}
  TDataSet* DetailDataSet() const override;

 protected:
  void ActiveChanged() override;
  void CheckBrowseMode() override;
  void RecordChanged(TField* field) override;

 private:
  TMOVARIQuery* query_;
};

class TMOVARIQuery : public TMOVARIDBDataSet {
 public:
  explicit TMOVARIQuery(TComponent* owner = nullptr);
  ~TMOVARIQuery() override;
  std::string ClassName() const override { return "TMOVARIQuery"; }

  std::string EngineVersion() const { return "4.26 Build 3"; }

  // ---- Properties
  TDataSource* DataSource() const { return data_link_.DataSource(); }
  // "Circular data links are not allowed" when the source leads back here.
  void SetDataSource(TDataSource* source);
  TDataSource* GetDataSource() const override { return data_link_.DataSource(); }
  // Rebuild Params when the text changes.
  bool ParamCheck = true;
  // Handed to the statement when it is prepared.
  bool RequestLive = false;
  int32_t MaxRowCount() const { return max_row_count_; }
  // -1: no limit. Reaches a prepared statement at once.
  void SetMaxRowCount(int32_t value);
  TStrings& SQL() { return sql_; }
  const TStrings& SQL() const { return sql_; }
  // Lines giving a different text close and unprepare the query first.
  void SetSQL(const TStrings& lines);
  TMOVARIParams& Params() { return params_; }
  // Copies the values by name.
  void SetParams(const TMOVARIParams& params) { params_.AssignValues(params); }
  TMOVARIParam* ParamByName(const std::string& name) const { return params_.ParamByName(name); }
  int ParamCount() const { return params_.Count(); }
  bool ReadOnly() const { return read_only_; }
  void SetReadOnly(bool value);  // closed dataset only

  // ---- Preparing and running
  bool Prepared() const { return statement_ != nullptr; }
  // Requires a closed dataset; an unchanged flag does nothing. Preparing
  // raises "No SQL statement available" when the text holds no statement.
  void SetPrepared(bool value);
  void Prepare() { SetPrepared(true); }
  void UnPrepare() { SetPrepared(false); }
  // Requires a closed dataset. Runs every statement of the text; when the
  // last one run is a SELECT, the dataset opens over its result.
  void ExecSQL();
  // The statement while prepared; nullptr otherwise.
  TQueryStatement* StmtHandle() const { return statement_; }

  // Of the statements last executed.
  const std::string& Plan() const { return plan_; }
  int32_t RowsAffected() const { return rows_affected_; }
  double ExecutionTime() const { return execution_time_; }

  // With a master: for each parameter named like a master field, that field
  // and this query's field of the same name (when there is one).
  void GetDetailLinkFields(std::vector<TField*>& master_fields,
                           std::vector<TField*>& detail_fields) override;

  // ---- Events
  TAbortProgressEvent OnQueryProgress;
  TProgressEvent OnSaveProgress;
  TNotifyEvent OnGetParams;
  TNotifyEvent BeforeExecute;
  TNotifyEvent AfterExecute;
  TAbortErrorEvent OnQueryError;
  // Maintenance statements report as the table's operations do.
  TProgressEvent OnAlterProgress;
  TProgressEvent OnOptimizeProgress;
  TProgressEvent OnIndexProgress;
  TSteppedProgressEvent OnVerifyProgress;
  TLogEvent OnVerifyLog;
  TSteppedProgressEvent OnRepairProgress;
  TLogEvent OnRepairLog;
  TSteppedProgressEvent OnUpgradeProgress;
  TLogEvent OnUpgradeLog;
  TDataLostEvent OnDataLost;

 protected:
  TDataCursor* CreateCursor() override;
  bool OwnsCursor() const override { return false; }
  bool GetCanModify() const override { return can_modify_ && !read_only_; }
  // Closing for a change of text, database or session also unprepares.
  void CloseForChange() override;
  void Loaded() override;

 private:
  friend class TMOVARIQueryDataLink;

  // Where the parameter parser stands in the text.
  struct ParsePosition {
    size_t position = 0;
    int line = 1;
    int column = 1;
  };

  void QueryChanged();
  // Parses the statement at start_ into the engine text; with rebuild,
  // Params is made anew from its references, keeping the values of names
  // that remain.
  void ParseCurrent(bool rebuild);
  void ResetParser();
  // Without the closed-dataset check: the run prepares statement after
  // statement while the dataset is opening.
  void PrepareStatement();
  void ReleaseStatement();
  void FreeStatement();
  // "No SQL statement available" without lines; then ExecuteStatements.
  TDataCursor* ExecuteCore();
  TDataCursor* ExecuteStatements();
  TDataCursor* RunStatements();
  // Runs the prepared statement once (steps b to e).
  TDataCursor* RunStatement(uint8_t kind);
  void SetParamsFromDataSource();
  void RollbackScriptTransaction();
  void RefreshFromMaster();

  TStringList sql_;
  TMOVARIParams params_{this};
  TMOVARIQueryDataLink data_link_{this};
  TQueryStatement* statement_ = nullptr;  // owned by the database directory's list
  uint32_t statement_id_ = 0;             // its handle: gone once its session freed it
  int32_t max_row_count_ = -1;
  bool read_only_ = false;

  std::string engine_text_;  // the current statement, markers replaced
  int engine_line_ = 1;      // where it starts in the whole text
  int engine_column_ = 1;
  ParsePosition start_;     // where the current statement starts
  ParsePosition next_;      // just past it
  size_t prepared_at_ = 0;  // start of the statement that is prepared

  std::string plan_;
  int32_t rows_affected_ = 0;
  double execution_time_ = 0;
  bool script_transaction_ = false;       // the script started the open transaction
  TDataCursor* handed_cursor_ = nullptr;  // set while ExecSQL opens the dataset over it
  bool executing_ = false;
};

}  // namespace kt7
