// The table component suite once more, its database served by a qthost process.
#define KT7_REMOTE_FIXTURE
#include "engine/components/movari_table_test.cpp"
