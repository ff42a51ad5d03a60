// A small Windows machine for the PCI summary's Windows road and the CIM logical devices: WMI's
// root\cimv2 written in the machine profile's format on the sample server's schema, with the
// instances a test adds, installed in place of the machine's repository.
#pragma once

#include <gtest/gtest.h>
#include <libxml/parser.h>

#include <memory>
#include <string>
#include <vector>

#include "os/sim/wmiprofile.h"
#include "os/wmimodel.h"
#include "support/suitefiles.h"
#include "support/testenvironment.h"

namespace pnptest {

class WmiMachine {
  public:
    // An instance in the profile's format: <value name="..."> children, or references.
    WmiMachine& Instance(const std::string& class_name, const std::string& values) {
        instances_ += "<instance class=\"" + class_name + "\">" + values + "</instance>\n";
        return *this;
    }
    WmiMachine& Class(const std::string& declaration) {
        classes_ += declaration + "\n";
        return *this;
    }
    void Install() const {
        const std::string schema = tervox::test::ReadText(
            tervox::test::SourcePath("samples/machines/rack-server/builder/wmi-schema.xml"));
        const std::string profile = "<machine><wmi server=\"TESTSRV\"><namespace name=\"root\\cimv2\">" +
                                    schema + classes_ + instances_ + "</namespace></wmi></machine>";
        xmlDocPtr document = xmlReadMemory(profile.data(), static_cast<int>(profile.size()), "machine.xml",
                                           nullptr, XML_PARSE_NONET);
        ASSERT_NE(document, nullptr);
        const xmlNode* section = xmlDocGetRootElement(document)->children;
        auto repository = std::make_shared<os::wmi::Repository>(os::ProfileWmiServer(section, L"TESTSRV"));
        os::LoadProfileWmi(section, *repository);
        os::wmi::ReplaceMachineRepository(repository);
        xmlFreeDoc(document);
    }

  private:
    std::string classes_;
    std::string instances_;
};

inline std::string Value(const std::string& name, const std::string& text) {
    return "<value name=\"" + name + "\">" + text + "</value>";
}
inline std::string Reference(const std::string& name, const std::string& class_name, const std::string& key) {
    return "<value name=\"" + name + "\" class=\"" + class_name + "\" key=\"" + key + "\"/>";
}

}  // namespace pnptest
