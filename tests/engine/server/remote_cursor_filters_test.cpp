// The cursor filter suite once more, its tables served by a qthost process.
#define KT7_REMOTE_FIXTURE
#include "engine/storage/cursor_filters_test.cpp"

namespace kt7 {
namespace {

// A remote filter's values are the server's: no request refreshes them, so
// the client refuses before touching the filter, which goes on showing what
// it showed.
TEST_F(CursorFiltersTest, RefreshingARemoteFiltersValuesIsRefused) {
  CreateTable("T", {Index("ByQty", kQty)});
  TDataCursor* c = Open("T");
  for (int32_t id = 1; id <= 20; ++id) Append(c, QtyRow(id, id % 5));
  TFilter* f = Activate(c, "Qty = 1");
  ASSERT_EQ(c->GetRecordCount(), 4);
  uint32_t code = 0;
  try {
    c->RefreshFilterValues(f, nullptr, nullptr, nullptr);
  } catch (const EMOVARIEngineError& e) {
    code = e.ErrorCode;
  }
  EXPECT_EQ(code, MOVARI_REMOTECONNECT);
  EXPECT_EQ(ScanIds(c), (std::vector<int32_t>{1, 6, 11, 16}));
}

}  // namespace
}  // namespace kt7
