// Makes "Create Sample Data" work: fills the shell's CreateSampleData hook,
// which the company database window calls in its sample mode once the new
// company's tables are made and opened. Call once at start-up, before the
// shell connects its company functions (it keeps a hook filled before).
//
// Threads: the main thread only.
#pragma once

namespace kt7 {

void InstallSampleDataHook();

}  // namespace kt7
