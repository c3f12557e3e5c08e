// The cursor BLOB suite once more, its table served by a qthost process.
#define KT7_REMOTE_FIXTURE
#include "engine/storage/cursor_blobs_test.cpp"
