// The portable layer has no kernel queue: the data syncs go through the
// window and a removal makes its calls one by one.
#include "velkor/platform/fs/src/data_syncs_backend.hpp"
#include "velkor/platform/fs/src/layer.hpp"

namespace velkor::platform::fs::detail {

std::unique_ptr<DataSyncs::Backend> open_sync_queue(testing::Choice, std::size_t) { return nullptr; }

std::unique_ptr<UnlinkQueue> open_unlink_queue(unsigned) { return nullptr; }

}  // namespace velkor::platform::fs::detail
