#pragma once
#include "FsRoot.h"
#include "TestEnv.h"

#include <QTemporaryDir>

#include <filesystem>
#include <fstream>
#include <string>

// A writable copy of a fixture tree (symbolic links kept as links), so a test
// can move counters forward between two readings.
class CounterTree {
public:
    explicit CounterTree(const std::string& fixture)
    {
        namespace fs = std::filesystem;
        base_ = dir_.path().toStdString() + "/root";
        fs::copy(testenv::fixture(fixture), base_, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    }
    FsRoot root() const { return FsRoot(base_); }
    std::string path(const std::string& abs) const { return base_ + abs; }
    void write(const std::string& abs, const std::string& text) const
    {
        std::filesystem::create_directories(std::filesystem::path(path(abs)).parent_path());
        std::ofstream(path(abs), std::ios::binary | std::ios::trunc) << text;
    }
    void remove(const std::string& abs) const { std::filesystem::remove_all(path(abs)); }
    void rename(const std::string& from, const std::string& to) const
    {
        std::filesystem::rename(path(from), path(to));
    }

private:
    QTemporaryDir dir_;
    std::string base_;
};
