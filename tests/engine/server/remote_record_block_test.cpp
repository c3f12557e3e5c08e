// The record block suite once more, its table served by a qthost process.
#define KT7_REMOTE_FIXTURE
#include "engine/storage/record_block_test.cpp"
