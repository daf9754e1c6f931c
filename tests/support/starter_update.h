#pragma once
// Where the CDN publishes the starter's own updates, and who signs them: what the self-update
// tests of the Linux and the Windows program publish.
namespace testsupport {

inline constexpr const char* kStarterVersionPath = "/live/QuendleGameStarter_v2.version";
inline constexpr const char* kStarterProgramPath = "/live/QuendleGameStarter_v2.ex_";
// The publisher's certificate subject, written as openssl writes names.
inline constexpr const char* kPublisherSubject = "/C=KR/O=Brisvale/CN=Brisvale Games Corp.";

}  // namespace testsupport
