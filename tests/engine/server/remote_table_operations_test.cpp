// The table operations suite once more, its tables served by a qthost process.
#define KT7_REMOTE_FIXTURE
#include "engine/storage/table_operations_test.cpp"
