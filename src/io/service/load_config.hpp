// Start-up configuration: the document from AI_MORVEL_CONFIG_PATH or AI_MORVEL_CONFIG, the empty
// document at worst. Problems are logged as error events under morvel_proxy and never stop start-up.
#pragma once

#include "config/records.hpp"

namespace morvel::service {

config::ProxyConfigPayload load_config();

}  // namespace morvel::service
