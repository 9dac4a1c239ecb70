/*
 * Carries out the runtime check's steps on Windows: it reports the installed version, asks the
 * user, downloads the installer to a file, runs it and deletes it. No state is kept between calls;
 * the path string alone links a download to the later run and removal. Fallible steps return an
 * Outcome whose first member is an error text, absent on success, and whose second is the exit
 * code of the program that was run.
 */
#include "platform/windows/runtime_check_port.hpp"

// windows.h first: the other system headers build on it.
// clang-format off
#include <windows.h>
#include <shellapi.h>
#include <winhttp.h>
// clang-format on

#include <memory>

#include "platform/windows/runtime_discovery.hpp"
#include "platform/windows/system.hpp"
#include "platform/windows/utf.hpp"

namespace lumora::host::windows {

namespace {

// WinHTTP handles must be closed with WinHttpCloseHandle, not CloseHandle. unique_ptr skips the
// deleter for null, so a failed open needs no cleanup.
struct InternetHandleCloser {
  void operator()(HINTERNET handle) const { WinHttpCloseHandle(handle); }
};
using InternetHandle = std::unique_ptr<void, InternetHandleCloser>;

struct FileCloser {
  void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using FileHandle = std::unique_ptr<void, FileCloser>;

// The 0 is no sign of success here: the error text is what marks the Outcome as failed.
RuntimeCheckPort::Outcome failure(const std::string& what, DWORD code,
                                  const wchar_t* module = nullptr) {
  return {what + ": " + error_text(code, module), 0};
}

RuntimeCheckPort::Outcome download_failure(const std::string& url, DWORD code) {
  std::string what = "Unable to download the WebView2 runtime installer from " + url + ": ";
  std::string text = error_text(code, L"winhttp.dll");
  // error_text falls back to "error 0x" plus eight digits when it finds no message, so this prefix
  // means there is no text. Code 12007, an unresolved name, would read "error 0x00002EE7".
  if (text.rfind("error 0x", 0) != 0) return {what + text, 0};
  // Systems without WinHTTP's message table still say what went wrong for the usual causes.
  switch (code) {
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return {what + "the server cannot be reached (" + text + ")", 0};
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return {what + "the server name cannot be resolved (" + text + ")", 0};
    case ERROR_WINHTTP_TIMEOUT:
      return {what + "the server did not answer in time (" + text + ")", 0};
    case ERROR_WINHTTP_SECURE_FAILURE:
      return {what + "the secure connection failed (" + text + ")", 0};
    default:
      return {what + text, 0};
  }
}

}  // namespace

std::string bootstrapper_url() {
  wchar_t value[2048];
  DWORD length = GetEnvironmentVariableW(L"LUMORA_WEBVIEW2_BOOTSTRAPPER_URL", value,
                                         static_cast<DWORD>(std::size(value)));
  // The call returns 0 for an unset or empty variable and the required size for one that does not
  // fit. Both fall through to the default, so at most 2047 characters are accepted.
  if (length > 0 && length < std::size(value)) return utf::narrow(std::wstring_view(value, length));
  return std::string(kDefaultBootstrapperUrl);
}

RuntimeCheckPort::VersionQuery WinRuntimeCheckPort::installed_version() {
  return installed_runtime_version();
}

bool WinRuntimeCheckPort::ask_ok_cancel(const std::string& title, const std::string& text) {
  // Closing the box or failing to show it also gives something other than IDOK, and so counts as a
  // refusal.
  return message_box(nullptr, title, text, MB_OKCANCEL) == IDOK;
}

void WinRuntimeCheckPort::error_box(const std::string& title, const std::string& text) {
  message_box(nullptr, title, text, MB_OK | MB_ICONERROR);
}

std::string WinRuntimeCheckPort::temp_directory() {
  // GetTempPathW can return up to MAX_PATH + 1 characters, and the terminator needs one more.
  wchar_t path[MAX_PATH + 2];
  DWORD length = GetTempPathW(static_cast<DWORD>(std::size(path)), path);
  return length ? utf::narrow(std::wstring_view(path, length)) : std::string();
}

RuntimeCheckPort::Outcome WinRuntimeCheckPort::download(const std::string& url,
                                                        const std::string& path) {
  std::wstring wide_url = utf::widen(url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  // A length of -1 with a null pointer asks for pointers into wide_url instead of copies. The
  // parts are therefore not null-terminated, and wide_url must stay alive until they are copied
  // below.
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(wide_url.c_str(), 0, 0, &parts))
    return download_failure(url, GetLastError());
  std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  std::wstring object(parts.lpszUrlPath, parts.dwUrlPathLength);
  // The query is split off from the path and must be rejoined: "/a" and "?b=1" become "/a?b=1".
  object.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (object.empty()) object = L"/";

  // Session, connection and request are declared in this order so that destruction closes each
  // child before its parent.
  InternetHandle session(WinHttpOpen(L"Lumora/1.0.0", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                     WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) return download_failure(url, GetLastError());
  InternetHandle connection(WinHttpConnect(session.get(), host.c_str(), parts.nPort, 0));
  if (!connection) return download_failure(url, GetLastError());
  // The port alone does not turn on TLS; an https address needs this flag too.
  DWORD flags = parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0;
  InternetHandle request(WinHttpOpenRequest(connection.get(), L"GET", object.c_str(), nullptr,
                                            WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                            flags));
  if (!request) return download_failure(url, GetLastError());
  if (!WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA,
                          0, 0, 0) ||
      !WinHttpReceiveResponse(request.get(), nullptr))
    return download_failure(url, GetLastError());
  DWORD status = 0, size = sizeof status;
  if (!WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
    return download_failure(url, GetLastError());
  // An error page is not an installer.
  if (status != 200)
    return {"Unable to download the WebView2 runtime installer from " + url + ": HTTP status " +
                std::to_string(status),
            0};

  // The file is created only after a 200 status, so a refused request leaves an existing file
  // untouched.
  std::wstring wide_path = utf::widen(path);
  FileHandle file(CreateFileW(wide_path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  // This value is not null, so without the release FileCloser would be run on it.
  if (file.get() == INVALID_HANDLE_VALUE) {
    file.release();
    return failure("Unable to create " + path, GetLastError());
  }
  char buffer[64 * 1024];
  while (true) {
    DWORD read = 0;
    if (!WinHttpReadData(request.get(), buffer, sizeof buffer, &read))
      return download_failure(url, GetLastError());
    // A successful read of zero bytes marks the end of the body.
    if (read == 0) break;
    DWORD written = 0;
    if (!WriteFile(file.get(), buffer, read, &written, nullptr) || written != read)
      return failure("Unable to write " + path, GetLastError());
  }
  // Returning closes the file. It was opened without sharing, so run_and_wait could not start it
  // while the handle was open.
  return {};
}

RuntimeCheckPort::Outcome WinRuntimeCheckPort::run_and_wait(const std::string& path) {
  std::wstring wide_path = utf::widen(path);
  // Through the shell, so an installer that asks for elevation gets its prompt.
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  // NOCLOSEPROCESS supplies the handle waited on below, and NO_UI leaves error reporting to the
  // returned text.
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = L"open";
  info.lpFile = wide_path.c_str();
  info.nShow = SW_SHOWNORMAL;
  // The shell can succeed without giving a process handle; with nothing to wait for, that counts
  // as a failure.
  if (!ShellExecuteExW(&info) || !info.hProcess)
    return failure("Unable to start " + path, GetLastError());
  WaitForSingleObject(info.hProcess, INFINITE);
  // If the exit code cannot be read, the run is reported as 1 and not as a success.
  DWORD code = 1;
  GetExitCodeProcess(info.hProcess, &code);
  CloseHandle(info.hProcess);
  return {std::nullopt, static_cast<int>(code)};
}

RuntimeCheckPort::Outcome WinRuntimeCheckPort::remove_file(const std::string& path) {
  if (DeleteFileW(utf::widen(path).c_str())) return {};
  DWORD code = GetLastError();
  // Nothing there is nothing to clean up.
  if (code == ERROR_FILE_NOT_FOUND) return {};
  return failure("Unable to delete " + path, code);
}

}  // namespace lumora::host::windows
