// A temporary folder per test and small readers of the files the tests write.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <thread>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/cstring.h"
#include "platform/textconv.h"

struct TempFolder {
  std::string path;
  TempFolder() {
    char t[] = "/tmp/scansave-test-XXXXXX";
    const char* d = mkdtemp(t);
    path = d != nullptr ? d : "/tmp";
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  CString File(const char* name) const { return CString(Utf8ToUtf16(path + "/" + name)); }
};

inline std::vector<uint8_t> FileBytes(const CString& path) {
  std::ifstream f(path.ToUtf8(), std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

inline void PutFileBytes(const CString& path, const std::vector<uint8_t>& bytes) {
  std::ofstream f(path.ToUtf8(), std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

inline bool PathExists(const CString& path) { return std::filesystem::exists(path.ToUtf8()); }

// Runs fn on a thread of its own and tells whether it ended within a few seconds. One that did
// not is waiting in an open of the FIFO: the FIFO is then opened from the other side for a
// moment so that it ends, and the answer is false.
inline bool EndsWithoutWaitingOn(const std::string& fifo, const std::function<void()>& fn) {
  std::promise<void> done;
  std::future<void> ended = done.get_future();
  std::thread t([&] {
    fn();
    done.set_value();
  });
  const bool inTime = ended.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  if (!inTime) {
    const int fd = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    if (fd >= 0) ::close(fd);
  }
  t.join();
  return inTime;
}
