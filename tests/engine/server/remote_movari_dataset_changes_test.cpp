// The dataset change question once more, its database served by a qthost process.
#define KT7_REMOTE_FIXTURE
#include "engine/components/movari_dataset_changes_test.cpp"
