// Firmware packages as the station takes them: update.txt, the items, a root file system
// archive and md5sum.txt over them, packed with the host's tar.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "sandbox.h"

// File name -> content of the files packed beside the root file system archive.
using FirmwareFiles = std::map<std::string, std::string>;

// The files of a good package of the given version for the station's product.
FirmwareFiles goodFirmwareFiles(const std::string& version = "2.0.1");

// Packs the files into a package at a real path (its folder made), staged in the root's
// /tmp/staging (the root must be the one QV_ROOT names); edit may change the staged files
// after md5sum.txt was made over them. Fails the test when a tool fails.
void buildFirmwarePackage(const SandboxRoot& root, const std::string& path,
                          const FirmwareFiles& files,
                          const std::function<void(const std::filesystem::path&)>& edit = {});
