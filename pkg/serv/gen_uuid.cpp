/*
 * Makes a new UUID with lib/uuid and returns it as text.
 */
#include "lib/uuid/uuid.hpp"
#include "pkg/serv/tasks.hpp"

namespace serv {

std::string GenUUID() { return uuid::New().String(); }

}  // namespace serv
