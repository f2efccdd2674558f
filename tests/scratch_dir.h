// A temporary folder that is removed again, and a change of working folder
// that is undone, so that tests leave the process as they found it.
#pragma once
#include <stdlib.h>

#include <filesystem>
#include <string>

struct ScratchDir {
  std::string path;
  explicit ScratchDir(const std::string& under = "/tmp") {
    std::string tmpl = under + "/noteindex-scratch-XXXXXX";
    const char* d = mkdtemp(tmpl.data());
    path = d ? d : "";
  }
  ~ScratchDir() {
    if (!path.empty()) std::filesystem::remove_all(path);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
};

struct WorkingDir {
  std::filesystem::path saved = std::filesystem::current_path();
  explicit WorkingDir(const std::string& to) { std::filesystem::current_path(to); }
  ~WorkingDir() { std::filesystem::current_path(saved); }
};
