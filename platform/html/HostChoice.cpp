#include <memory>

#include "platform/html/DialogHost.h"
#include "platform/html/ScriptedHost.h"

namespace platform {

// The scripted host stands in where a script is given; without one no
// dialog can be shown here.
std::unique_ptr<DialogHost> LoadDialogHost() { return CreateScriptedHostFromProfile(); }

}  // namespace platform
