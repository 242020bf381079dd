#pragma once
// The program's version and build, in one place: the frames, the template
// engine's {version} tag, /process?c=version and the console's update check
// all show or compare these.

namespace ZD {

inline constexpr char kProgramVersion[] = "1.6.4";
// The build day, as the market names a build.
inline constexpr char kBuildMark[] = "20260525";

}  // namespace ZD
