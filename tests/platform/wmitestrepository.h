// A small WMI repository built by a test and put in place of the machine's.
#pragma once

#include <initializer_list>
#include <memory>
#include <string>
#include <utility>

#include "os/wmimodel.h"

namespace tervox::test {

inline os::wmi::PropertyDecl WmiProperty(const wchar_t* name, uint16_t cim_type, bool key = false) {
    os::wmi::PropertyDecl decl;
    decl.name = name;
    decl.cim_type = cim_type;
    if (key) decl.qualifiers.push_back({L"key", os::wmi::Variant::Bool(true), true, false});
    return decl;
}

class WmiTestRepository {
  public:
    explicit WmiTestRepository(const wchar_t* server = L"TESTSRV")
        : repository_(std::make_shared<os::wmi::Repository>(server)) {}

    WmiTestRepository& Class(const wchar_t* ns, const wchar_t* name, const wchar_t* superclass,
                             std::initializer_list<os::wmi::PropertyDecl> properties, bool abstract = false) {
        os::wmi::ClassDecl decl;
        decl.name = name;
        decl.superclass = superclass;
        decl.properties = properties;
        if (abstract) decl.qualifiers.push_back({L"Abstract", os::wmi::Variant::Bool(true), false, false});
        std::lock_guard<std::mutex> guard(repository_->lock());
        repository_->AddClass(ns, std::move(decl));
        return *this;
    }

    WmiTestRepository& Instance(const wchar_t* ns, const wchar_t* class_name,
                                std::initializer_list<std::pair<const wchar_t*, os::wmi::Variant>> values) {
        os::wmi::InstanceData instance;
        instance.class_name = class_name;
        for (const auto& [name, value] : values) instance.values[name] = value;
        std::lock_guard<std::mutex> guard(repository_->lock());
        repository_->AddInstance(ns, std::move(instance));
        return *this;
    }

    std::shared_ptr<os::wmi::Repository> repository() const { return repository_; }
    void Install() const { os::wmi::ReplaceMachineRepository(repository_); }

  private:
    std::shared_ptr<os::wmi::Repository> repository_;
};

inline os::wmi::Variant WmiText(const wchar_t* text) { return os::wmi::Variant::Text(text); }
inline os::wmi::Variant WmiI4(int32_t value) { return os::wmi::Variant::Integer(os::wmi::kVtI4, value); }

}  // namespace tervox::test
