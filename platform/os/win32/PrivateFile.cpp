#include "platform/os/PrivateFile.h"

// clang-format off
#include <windows.h>
#include <aclapi.h>
// clang-format on

#include <memory>
#include <vector>

namespace zk::os {
namespace {

// The SID of this process's user.
std::vector<unsigned char> ProcessUser() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  const bool ok = size != 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
  CloseHandle(token);
  if (!ok) return {};
  const PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
  std::vector<unsigned char> copy(GetLengthSid(sid));
  CopySid(static_cast<DWORD>(copy.size()), copy.data(), sid);
  return copy;
}

bool IsWellKnown(PSID sid, WELL_KNOWN_SID_TYPE type) {
  return IsWellKnownSid(sid, type) != 0;
}

}  // namespace

EPrivateFile CheckPrivateFile(const std::string& path) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, nullptr, 0);
  if (n <= 0) return EPrivateFile::Missing;
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, wide.data(), n);
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (GetNamedSecurityInfoW(wide.c_str(), SE_FILE_OBJECT,
                            OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                            nullptr, &dacl, nullptr, &sd) != ERROR_SUCCESS) {
    return EPrivateFile::Missing;
  }
  const std::unique_ptr<void, decltype(&LocalFree)> release(sd, &LocalFree);
  std::vector<unsigned char> user = ProcessUser();
  if (user.empty()) return EPrivateFile::Shared;
  const auto privileged = [](PSID sid) {
    return IsWellKnown(sid, WinLocalSystemSid) || IsWellKnown(sid, WinBuiltinAdministratorsSid);
  };
  if (owner == nullptr || !(EqualSid(owner, user.data()) || privileged(owner))) {
    return EPrivateFile::Shared;
  }
  if (dacl == nullptr) return EPrivateFile::Shared;  // no access list: everyone may do anything
  // What anyone who may open the file at all gets; more than that is access to the secret.
  constexpr DWORD kHarmless = READ_CONTROL | SYNCHRONIZE | FILE_READ_ATTRIBUTES;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    ACE_HEADER* header = nullptr;
    if (!GetAce(dacl, i, reinterpret_cast<void**>(&header))) return EPrivateFile::Shared;
    if ((header->AceFlags & INHERIT_ONLY_ACE) != 0) continue;  // for what the folder holds
    if (header->AceType == ACCESS_DENIED_ACE_TYPE) continue;  // takes access away only
    // An entry of another kind (conditional, by object type) cannot be judged here: refused.
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) return EPrivateFile::Shared;
    auto* ace = reinterpret_cast<ACCESS_ALLOWED_ACE*>(header);
    const PSID sid = reinterpret_cast<PSID>(&ace->SidStart);
    if (EqualSid(sid, user.data()) || privileged(sid)) continue;
    if ((ace->Mask & ~kHarmless) != 0) return EPrivateFile::Shared;
  }
  return EPrivateFile::Private;
}

}  // namespace zk::os
