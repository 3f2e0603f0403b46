#pragma once
// The one lock that keeps clip directories still: both installs hold it for their whole run,
// and the disk scan of the clip listing and the reset of a local clip take it too, so a scan,
// an install and a removal never overlap. Lock order: the action runtime's lock, then this,
// then the database's.
#include <mutex>

namespace tovalin {

class App;

std::mutex& clip_install_lock(App& app);

}  // namespace tovalin
