/*
 * Wraps the fixed refusal text as a command error without reaching the database.
 */
#include "database/app_data_reset.hpp"

namespace tovalin {

CommandResult clear_all_app_data() {
    return command_error(kClearAllDataRefusal);
}

}  // namespace tovalin
