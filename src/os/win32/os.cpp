/*
 * Gives callers UTF-8 text and std::filesystem::path, and speaks UTF-16 to the Windows API, for
 * process, environment, file and launch helpers. Text crosses over through wide and narrow, which
 * use the UTF converters. wchar_t is 16 bits on Windows, so its strings are read as char16_t.
 * Errors are read from GetLastError right after the failing call, before cleanup calls such as
 * CloseHandle or FindClose can overwrite it.
 */
#include <windows.h>
// shellapi.h and objbase.h need windows.h first.
#include <objbase.h>
#include <shellapi.h>

#include <algorithm>
#include <climits>
#include <cwchar>

#include "os/byte_buffer.hpp"
#include "os/os.hpp"

namespace brenvelt::os {
namespace {

std::u16string_view as_u16(const wchar_t* text, std::size_t length) {
    return {reinterpret_cast<const char16_t*>(text), length};
}

std::wstring wide(std::string_view utf8) {
    const std::u16string u16 = utf8_to_utf16(utf8);
    return std::wstring(u16.begin(), u16.end());
}

std::string narrow(std::wstring_view text) {
    return utf16_to_utf8_lossy(as_u16(text.data(), text.size()));
}

}  // namespace

OsError last_error() {
    return make_error(static_cast<int>(::GetLastError()));
}

std::string system_error_message(int code) {
    wchar_t* buffer = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its pointer through the buffer
    // argument, hence the cast of &buffer. LocalFree releases it below. Language 0 lets the system
    // choose.
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    if (length == 0 || buffer == nullptr) {
        return "Unknown error " + std::to_string(code);
    }
    std::wstring_view text(buffer, length);
    // System messages end in CR LF, which would otherwise land inside log lines.
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n')) {
        text.remove_suffix(1);
    }
    std::string message = narrow(text);
    ::LocalFree(buffer);
    return message;
}

std::expected<std::filesystem::path, OsError> executable_path() {
    std::wstring buffer(MAX_PATH, L'\0');
    while (true) {
        const DWORD length =
            ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) {
            return std::unexpected(last_error());
        }
        // A result equal to the buffer size means the path was cut short. The buffer then doubles
        // (260, 520, 1040 characters) until the path fits.
        if (length < buffer.size()) {
            buffer.resize(length);
            return std::filesystem::path(buffer);
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::vector<std::string> executable_arguments() {
    int count = 0;
    // A failed split of the command line gives an empty list rather than an error.
    wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    std::vector<std::string> args;
    if (argv == nullptr) {
        return args;
    }
    for (int i = 0; i < count; ++i) {
        args.push_back(narrow(argv[i]));
    }
    ::LocalFree(argv);
    return args;
}

std::optional<std::string> environment_variable(std::string_view name) {
    const std::wstring wname = wide(name);
    std::wstring buffer(256, L'\0');
    while (true) {
        ::SetLastError(ERROR_SUCCESS);
        const DWORD length = ::GetEnvironmentVariableW(wname.c_str(), buffer.data(),
                                                       static_cast<DWORD>(buffer.size()));
        if (length == 0) {
            if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
                return std::nullopt;
            }
            return std::string();
        }
        if (length < buffer.size()) {
            buffer.resize(length);
            // The strict conversion makes a value with an unpaired surrogate read as no value.
            return utf16_to_utf8(as_u16(buffer.data(), buffer.size()));
        }
        // If the variable grows between calls, the loop simply asks again with the new size.
        buffer.resize(length);  // the size needed, terminator included
    }
}

std::expected<std::filesystem::path, OsError> temp_folder() {
    // GetTempPath2W (Windows 11, later Windows 10 builds) gives SYSTEM processes a private
    // folder; older systems only have GetTempPathW.
    using TempPathFunction = DWORD(WINAPI*)(DWORD, LPWSTR);
    auto get_temp_path = &::GetTempPathW;
    if (HMODULE kernel32 = ::GetModuleHandleW(L"kernel32.dll")) {
        if (FARPROC proc = ::GetProcAddress(kernel32, "GetTempPath2W")) {
            get_temp_path = reinterpret_cast<TempPathFunction>(reinterpret_cast<void*>(proc));
        }
    }
    std::wstring buffer(MAX_PATH + 1, L'\0');
    const DWORD length = get_temp_path(static_cast<DWORD>(buffer.size()), buffer.data());
    if (length == 0) {
        return std::unexpected(last_error());
    }
    // A buffer that is too small makes the call return the size it needs, terminator included,
    // which exceeds the buffer size. A result that fits excludes the terminator. The retry must
    // fit, or the lookup fails.
    if (length > buffer.size()) {
        buffer.resize(length);
        const DWORD again = get_temp_path(static_cast<DWORD>(buffer.size()), buffer.data());
        if (again == 0 || again >= buffer.size()) {
            return std::unexpected(last_error());
        }
        buffer.resize(again);
    } else {
        buffer.resize(length);
    }
    return std::filesystem::path(buffer);
}

std::filesystem::path path_from_utf8(std::string_view text) {
    return std::filesystem::path(wide(text));
}

std::string path_to_utf8(const std::filesystem::path& path) {
    return narrow(path.native());
}

std::expected<void, OsError> create_directory_exclusive(const std::filesystem::path& path) {
    // Fails when anything already exists at the path, which is_already_exists recognizes, so a
    // created directory is this call's own.
    if (!::CreateDirectoryW(path.c_str(), nullptr)) {
        return std::unexpected(last_error());
    }
    return {};
}

bool is_already_exists(const OsError& error) {
    return error.code == ERROR_ALREADY_EXISTS || error.code == ERROR_FILE_EXISTS;
}

std::expected<void, OsError> write_new_file(const std::filesystem::path& path,
                                            std::span<const std::uint8_t> bytes, unsigned) {
    // CREATE_NEW refuses an existing file, and share mode 0 keeps other openers out while the file
    // is written.
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return std::unexpected(last_error());
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        // WriteFile takes a DWORD length, so the bytes go in pieces of at most 1 GiB.
        const DWORD chunk =
            static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
        DWORD written = 0;
        // A write of zero bytes counts as a failure so the loop cannot spin. A half-written file
        // is deleted before returning.
        if (!::WriteFile(file, bytes.data() + done, chunk, &written, nullptr) || written == 0) {
            const OsError error = last_error();
            ::CloseHandle(file);
            ::DeleteFileW(path.c_str());
            return std::unexpected(error);
        }
        done += written;
    }
    if (!::CloseHandle(file)) {
        const OsError error = last_error();
        ::DeleteFileW(path.c_str());
        return std::unexpected(error);
    }
    return {};
}

// The bytes are in committed memory: nothing to copy from but the memory itself.
std::expected<void, OsError> write_new_file(const std::filesystem::path& path,
                                            const ByteBuffer& contents, unsigned posix_mode) {
    return write_new_file(path, contents.bytes(), posix_mode);
}

std::expected<void, OsError> remove_file(const std::filesystem::path& path) {
    if (!::DeleteFileW(path.c_str())) {
        return std::unexpected(last_error());
    }
    return {};
}

std::expected<std::vector<std::filesystem::path>, OsError> list_directory(
    const std::filesystem::path& path) {
    const std::wstring pattern = (path / L"*").native();
    WIN32_FIND_DATAW data;
    HANDLE find = ::FindFirstFileW(pattern.c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) {
        return std::unexpected(last_error());
    }
    std::vector<std::filesystem::path> names;
    do {
        const std::wstring_view name = data.cFileName;
        // Only names are returned, without the directory, and the . and .. entries are left out.
        if (name != L"." && name != L"..") {
            names.emplace_back(name);
        }
    } while (::FindNextFileW(find, &data));
    // The loop ends when FindNextFileW fails, and only ERROR_NO_MORE_FILES means the listing is
    // complete.
    const DWORD error = ::GetLastError();
    ::FindClose(find);
    if (error != ERROR_NO_MORE_FILES) {
        return std::unexpected(make_error(static_cast<int>(error)));
    }
    return names;
}

int launch(std::string_view program, std::string_view parameters) {
    // The shell may hand the verb to COM extensions; they expect an apartment on this thread.
    const HRESULT com =
        ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    const std::wstring wprogram = wide(program);
    const std::wstring wparameters = wide(parameters);
    const HINSTANCE result =
        ::ShellExecuteW(nullptr, L"open", wprogram.c_str(), wparameters.c_str(), nullptr, SW_SHOW);
    // S_FALSE from an apartment that was already initialized also counts as success and needs its
    // own CoUninitialize.
    if (SUCCEEDED(com)) {
        ::CoUninitialize();
    }
    // ShellExecuteW's result is a number: above 32 on success, an error code otherwise. It is
    // clamped into int range.
    const INT_PTR code = reinterpret_cast<INT_PTR>(result);
    return static_cast<int>(std::clamp<INT_PTR>(code, INT_MIN, INT_MAX));
}

std::string launch_error_message(int code) {
    return system_error_message(code);
}

void exit_process(int code) {
    ::ExitProcess(static_cast<UINT>(code));
}

}  // namespace brenvelt::os
