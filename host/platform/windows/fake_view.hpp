#pragma once

#include <memory>

#include "platform/windows/web_view_backend.hpp"

namespace lumora::host::windows {

// Window tests only: a web view that draws nothing. A navigation completes at once; a
// WM_COPYDATA message to the window with kPageMessageTag carries a page message; every
// script the host runs is appended as one line to the file named by LUMORA_FAKE_VIEW_LOG.
// LUMORA_FAKE_VIEW_CREATE_MS delays the end of creation; a quit before it abandons creation.
inline constexpr unsigned long kPageMessageTag = 0x4c4d5247;  // "LMRG"
// A WM_COPYDATA message with kDownloadTag starts a download of "url\nsuggested name\nbytes":
// the view asks the host where to save it, writes the bytes there and logs
// "download <path>" (or "download cancelled").
inline constexpr unsigned long kDownloadTag = 0x4c4d444c;  // "LMDL"
std::unique_ptr<WebViewBackend> make_fake_view();

}  // namespace lumora::host::windows
