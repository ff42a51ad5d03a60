// A small WMI repository built by a test and put in place of the machine's.
#pragma once

#include <initializer_list>
#include <memory>
#include <string>
#include <utility>

#include "os/wmimodel.h"

namespace tervox::test {

// Builds WMI classes and instances in memory and installs them as the machine's repository. The
// small helpers make property declarations and values, and WmiTestRepository adds them to a
// repository through calls that can be chained. InstallDeviceNamespace uses both to set up
// root\test: classes first, then the qualifiers and reference class that the builder has no
// parameter for, then instances, and installation last. The additions are made under the
// repository's lock, which the builder takes by itself.
inline os::wmi::PropertyDecl WmiProperty(const wchar_t* name, uint16_t cim_type, bool key = false) {
    os::wmi::PropertyDecl decl;
    decl.name = name;
    decl.cim_type = cim_type;
    // A key is marked by a qualifier and not by a field of its own. The first flag passes it to
    // subclasses, so Name, declared in Test_Base, is the key of Test_Device as well.
    if (key) decl.qualifiers.push_back({L"key", os::wmi::Variant::Bool(true), true, false});
    return decl;
}

// Class and Instance return the builder itself for chaining. Both lock the repository's mutex,
// which is not recursive, so a caller must not hold that lock when calling them.
class WmiTestRepository {
  public:
    // The server name becomes part of full object paths. The references in InstallDeviceNamespace
    // spell out TESTSRV and have to agree with this default.
    explicit WmiTestRepository(const wchar_t* server = L"TESTSRV")
        : repository_(std::make_shared<os::wmi::Repository>(server)) {}

    // An empty superclass makes a class that stands at the top of its own hierarchy.
    WmiTestRepository& Class(const wchar_t* ns, const wchar_t* name, const wchar_t* superclass,
                             std::initializer_list<os::wmi::PropertyDecl> properties, bool abstract = false) {
        os::wmi::ClassDecl decl;
        decl.name = name;
        decl.superclass = superclass;
        decl.properties = properties;
        // Neither flag is set, so being abstract does not pass to subclasses. Test_Device can
        // therefore have instances although Test_Base is abstract.
        if (abstract) decl.qualifiers.push_back({L"Abstract", os::wmi::Variant::Bool(true), false, false});
        // The declaration is complete by now, so the lock covers the insertion alone and is
        // released on return.
        std::lock_guard<std::mutex> guard(repository_->lock());
        repository_->AddClass(ns, std::move(decl));
        return *this;
    }

    WmiTestRepository& Instance(const wchar_t* ns, const wchar_t* class_name,
                                std::initializer_list<std::pair<const wchar_t*, os::wmi::Variant>> values) {
        os::wmi::InstanceData instance;
        instance.class_name = class_name;
        // Values are stored by property name, so a name given twice keeps the later value. A
        // property that is not named gets no value and reads as null unless its class supplies a
        // default.
        for (const auto& [name, value] : values) instance.values[name] = value;
        std::lock_guard<std::mutex> guard(repository_->lock());
        repository_->AddInstance(ns, std::move(instance));
        return *this;
    }

    std::shared_ptr<os::wmi::Repository> repository() const { return repository_; }
    void Install() const { os::wmi::ReplaceMachineRepository(repository_); }

  private:
    // Shared ownership lets the installed repository outlive the builder, which in
    // InstallDeviceNamespace is a local that ends with the function.
    std::shared_ptr<os::wmi::Repository> repository_;
};

inline os::wmi::Variant WmiText(const wchar_t* text) { return os::wmi::Variant::Text(text); }
// Serves narrower and unsigned types too, since those are delivered as signed 32-bit integers:
// 65535 for a uint16 is passed as it is, and FFFFFFFFh for a uint32 is passed as -1.
inline os::wmi::Variant WmiI4(int32_t value) { return os::wmi::Variant::Integer(os::wmi::kVtI4, value); }

// root\test: an abstract base, a device class with a value of each type, a subclass, a keyless
// singleton and a link between devices.
//   Test_Device.Name="alpha"  every value set, Dword FFFFFFFFh, Nothing null
//   Test_Device.Name="beta"   Owner refers to alpha
//   Test_Special.Name="gamma"
//   Test_Single=@
//   Test_Link                 Antecedent alpha, Dependent beta; Antecedent alpha, Dependent gamma
inline void InstallDeviceNamespace() {
    using os::wmi::SafeArray;
    using os::wmi::Variant;
    namespace w = os::wmi;
    const wchar_t* ns = L"root\\test";
    WmiTestRepository repository;
    repository
        .Class(ns, L"Test_Base", L"",
               {WmiProperty(L"Name", w::kCimString, true), WmiProperty(L"Caption", w::kCimString)}, true)
        .Class(
            ns, L"Test_Device", L"Test_Base",
            {WmiProperty(L"Byte", w::kCimUint8), WmiProperty(L"Word", w::kCimUint16),
             WmiProperty(L"Dword", w::kCimUint32), WmiProperty(L"Signed", w::kCimSint32),
             WmiProperty(L"Short", w::kCimSint16), WmiProperty(L"Big", w::kCimUint64),
             WmiProperty(L"Flag", w::kCimBoolean), WmiProperty(L"Ratio", w::kCimReal32),
             WmiProperty(L"When", w::kCimDatetime), WmiProperty(L"Words", w::kCimUint16 | w::kCimFlagArray),
             WmiProperty(L"Dwords", w::kCimSint32 | w::kCimFlagArray),
             WmiProperty(L"Texts", w::kCimString | w::kCimFlagArray), WmiProperty(L"Nothing", w::kCimString),
             WmiProperty(L"Owner", w::kCimReference)})
        .Class(ns, L"Test_Special", L"Test_Device", {})
        .Class(ns, L"Test_Single", L"", {WmiProperty(L"Value", w::kCimUint32)})
        .Class(ns, L"Test_Link", L"",
               {WmiProperty(L"Antecedent", w::kCimReference, true),
                WmiProperty(L"Dependent", w::kCimReference, true)});
    {
        // The enclosing block ends the lock before the Instance calls below, which take the same
        // mutex and would otherwise block on it.
        std::lock_guard<std::mutex> guard(repository.repository()->lock());
        // The namespace exists because the Class calls above have already added to it. The result
        // is used without a null check on that ground.
        os::wmi::Namespace* space = repository.repository()->FindNamespace(ns);
        for (os::wmi::ClassDecl& decl : space->classes) {
            if (decl.name == L"Test_Device") {
                // The two flags let this qualifier pass to subclasses and to instances. Locale,
                // below, has the first one alone, so a subclass shows it and an instance does not.
                // The object text tests check both.
                decl.qualifiers.push_back({L"Description", Variant::Text(L"A device"), true, true});
                decl.qualifiers.push_back({L"Locale", Variant::Integer(w::kVtI4, 1033), true, false});
                // Picks Owner by its position as the last property declared. A property added
                // after Owner would receive the reference class in its place.
                decl.properties[decl.properties.size() - 1].reference_class = L"Test_Device";
            }
        }
    }
    // Values are stored in the form WMI delivers them, which can differ from the declared type:
    // the uint64 Big is a text, and the uint16 array Words holds 32-bit integers. Alpha names
    // neither Nothing nor Owner, so both are null there. References are full paths including the
    // server.
    repository
        .Instance(ns, L"Test_Device",
                  {{L"Name", WmiText(L"alpha")},
                   {L"Caption", WmiText(L"Disk <0> & \"main\" 'A'")},
                   {L"Byte", Variant::Integer(w::kVtUi1, 200)},
                   {L"Word", WmiI4(0xFFFF)},
                   {L"Dword", WmiI4(-1)},
                   {L"Signed", WmiI4(-5)},
                   {L"Short", Variant::Integer(w::kVtI2, -2)},
                   {L"Big", WmiText(L"18446744073709551615")},
                   {L"Flag", Variant::Bool(true)},
                   {L"Ratio", Variant::Real32(2.5f)},
                   {L"When", WmiText(L"20240131120000.000000+060")},
                   {L"Words", Variant::Array(SafeArray::OfIntegers(w::kVtI4, {1, 2, 0xFFFF}))},
                   {L"Dwords", Variant::Array(SafeArray::OfIntegers(w::kVtI4, {-1, 7}))},
                   {L"Texts", Variant::Array(SafeArray::OfTexts({L"one", L"two"}))}})
        .Instance(ns, L"Test_Device",
                  {{L"Name", WmiText(L"beta")},
                   {L"Owner", WmiText(L"\\\\TESTSRV\\root\\test:Test_Device.Name=\"alpha\"")}})
        .Instance(ns, L"Test_Special", {{L"Name", WmiText(L"gamma")}})
        .Instance(ns, L"Test_Single", {{L"Value", WmiI4(42)}})
        .Instance(ns, L"Test_Link",
                  {{L"Antecedent", WmiText(L"\\\\TESTSRV\\root\\test:Test_Device.Name=\"alpha\"")},
                   {L"Dependent", WmiText(L"\\\\TESTSRV\\root\\test:Test_Device.Name=\"beta\"")}})
        .Instance(ns, L"Test_Link",
                  {{L"Antecedent", WmiText(L"\\\\TESTSRV\\root\\test:Test_Device.Name=\"alpha\"")},
                   {L"Dependent", WmiText(L"\\\\TESTSRV\\root\\test:Test_Special.Name=\"gamma\"")}});
    // Installed once the content is complete, so a connection does not meet a half-filled
    // namespace.
    repository.Install();
}

}  // namespace tervox::test
