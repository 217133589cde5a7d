// Helpers shared by the in-process tests.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "corpus.h"
#include "builder/build_driver.h"

namespace hc::test {

// Messages the engine reported through report_error, in order.
std::vector<std::string>& reported_messages();

// When set, the sink reads this file at each message and keeps its bytes, to
// show what the destination held at the moment the message was shown.
std::string& file_to_snapshot();
std::vector<std::string>& snapshots_at_messages();

// When set, called at each message the sink shows, with its text.
void (*&at_each_message())(const char* text);

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& bytes);

// A fresh folder that is the current folder while the object lives.
class ScratchFolder {
  public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path previous_;
    std::filesystem::path path_;
};

struct BuildResult {
    int Status = 0;
    std::string Messages;  // run together, as the console shows them
    std::vector<std::string> MessageList;
    std::string ErrorOutput;  // what went to standard error
    std::string Destination;
    std::string Map;       // the map's file, when one was asked for and made
    std::vector<std::string> Leftovers;  // files the build made besides the destination and the map
};

struct BuildSetup {
    std::string Script;
    std::map<std::string, std::string> Files;
    std::string Destination = "out.bin";
    std::map<std::string, std::string> Symlinks;  // name -> target
    BuildOptions Options;  // the default: a run without arguments
    // Called with true just before the build and with false just after, so
    // that a test can watch what the build alone does.
    void (*AroundBuild)(bool starting) = nullptr;
};

// Writes conf.txt and the files into a fresh folder, makes the symbolic links,
// runs the build there and returns what it did to the file named destination.
BuildResult run_build_in_folder(const BuildSetup& setup, AheadCounts* counts = nullptr);
BuildResult run_build_in_folder(const std::string& script,
                                const std::map<std::string, std::string>& files,
                                const std::string& Destination = "out.bin",
                                const std::map<std::string, std::string>& Symlinks = {});

// The data files f0.bin, f1.bin, ... of one kind and size (each its own
// bytes) beside a source src.bin; and the script that places them all in
// one mode at NextFree, for the tests of workers.
std::map<std::string, std::string> numbered_data_files(int count, std::size_t size, bench::CorpusKind kind);
std::string data_script(int count, char mode);

// "0A 0b ff" -> the three bytes.
std::string bytes_of(const std::string& hex);
// The bytes as spaced hexadecimal, for readable failures.
std::string hex_of(const std::string& bytes);

}  // namespace hc::test
