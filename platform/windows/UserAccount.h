// Whether the user who runs the program is an administrator.
//
// With a machine profile whose user.txt says so, the profile's answer;
// otherwise the real one: the administrator is the super-user here.
#pragma once

namespace platform {

constexpr const char* kUserProfileFile = "user.txt";

bool IsUserAnAdmin();

}  // namespace platform
