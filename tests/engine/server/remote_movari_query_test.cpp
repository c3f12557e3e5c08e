// The query component suite once more, its statements run by a qthost process.
#define KT7_REMOTE_FIXTURE
#include "engine/components/movari_query_test.cpp"
