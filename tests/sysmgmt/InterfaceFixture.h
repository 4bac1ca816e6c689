// A machine profile and a library data folder for one test of the calling
// interface, with the profile files the interface reads and the BIOS
// script's transcript.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "TestFolder.h"
#include "sysmgmt/CallingInterface.h"

namespace sysmgmt {
namespace test {

// os.txt for a system that takes WMI (code 1) and one that takes the module (code 7).
constexpr const char* kWmiSystem = "Version = 10.0.19045\nProductType = 1\n";
constexpr const char* kModuleSystem = "Version = 6.1.7601\nProductType = 1\n";
constexpr const char* kServiceRunning = "BiosSvc = running auto\n";

class InterfaceFixture : public ::testing::Test {
 protected:
  InterfaceFixture() : m_profileEnv("UPDPKG_MACHINE", m_profile.Path()), m_dataEnv("UPDPKG_DATA", m_data.Path()) {}

  void TearDown() override {
    // Every test leaves the process without sessions and without a description.
    SessionRegistry::Destroy();
    g_interfaceDescription.SetPath(WideString());
    // A description read from the default place stays loaded past SetPath.
    g_interfaceDescription.ReleaseDocument();
  }

  void Profile(const std::string& sName, const std::string& sText) { WriteFile(m_profile / sName, sText); }

  // A WMI system with the service running and this BIOS script.
  void WmiMachine(const std::string& sScript) {
    Profile("os.txt", kWmiSystem);
    Profile("services.txt", kServiceRunning);
    Profile("bios.txt", sScript);
  }

  // A module system whose registered component is the test module.
  void ModuleMachine(const std::string& sScript) {
    Profile("os.txt", kModuleSystem);
    Profile("bios.txt", sScript);
    Profile("registry.txt", std::string("[HKLM\\SOFTWARE\\SysMgmt\\BiosInterface]\nInstallPath = REG_SZ:") +
                                BIOS_MODULE_DIR +
                                "\n[HKLM\\SOFTWARE\\SysMgmt\\BiosInterface\\Helper]\n"
                                "Installed = REG_SZ:yes\n");
  }

  std::vector<std::string> Transcript() const {
    std::istringstream in(ReadFile(m_profile / "bios-calls.txt"));
    std::vector<std::string> lines;
    for (std::string sLine; std::getline(in, sLine);) lines.push_back(sLine);
    return lines;
  }

  static CallingInterfaceRequest Request(std::vector<std::uint8_t> bytes, std::int32_t nReplyLength = 32) {
    CallingInterfaceRequest request;
    RequestBuffer buffer(&request);
    buffer.SetRequest(bytes.data(), static_cast<std::int32_t>(bytes.size()));
    request.SetReplyLength(nReplyLength);
    return request;
  }

  static std::vector<std::uint8_t> Reply(const CallingInterfaceRequest& request) {
    std::int32_t nLength = request.GetReplyLength();
    return std::vector<std::uint8_t>(request.ReplyBytes(), request.ReplyBytes() + (nLength > 0 ? nLength : 0));
  }

  TestFolder m_profile;
  TestFolder m_data;
  ScopedEnv m_profileEnv;
  ScopedEnv m_dataEnv;
};

}  // namespace test
}  // namespace sysmgmt
