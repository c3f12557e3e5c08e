// The cursor filter suite once more, its tables served by a qthost process.
#define KT7_REMOTE_FIXTURE
#include "engine/storage/cursor_filters_test.cpp"
