// The fill of a new sample company. The company database window runs it
// after CreateAllTables made the tables and OpenCompany opened them.
//
// For now it fills nothing: the sample rows come with the sample-company
// data. Threads: the main thread only.
#pragma once

namespace kt7 {

// Fills the open, new and empty company with the sample company's rows,
// dated relative to the current month. Returns false while there is no
// sample data to write (nothing was written).
bool CreateSampleData();

}  // namespace kt7
