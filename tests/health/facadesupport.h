// Helpers of the facade tests: a machine on which health is available, and the process's facade.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "health/windowshealthdriverfacade.h"
#include "os/system.h"
#include "platform/healthsupport.h"
#include "support/sleeprecorder.h"
#include "support/smbiosidentity.h"

namespace tervox::test {

// A known machine identifier and a fresh simulated driver: the availability check passes.
inline std::shared_ptr<os::sim::HealthDriver> HealthyMachine() {
    UseSmbios({"SRV-2U-0A5C"});
    return MountHealthDriver();
}

inline WindowsHealthDriverFacadeImpl& TheFacade() {
    auto* facade = dynamic_cast<WindowsHealthDriverFacadeImpl*>(GetHealthDriverFacade());
    if (facade == nullptr) throw std::string("no facade");
    return *facade;
}

// Data-type commands answered in turn: a command given replies answers them one per request, the
// last one again and again, an empty reply failing the request; every other command is answered
// from the rows of a driver of its own (Rows), so a test sets its usual rows there.
class DataTypeScript {
  public:
    static constexpr int kAnyArgument = os::sim::HealthDriver::kAnyArgument;

    explicit DataTypeScript(os::sim::HealthDriver& mounted) : state_(std::make_shared<State>()) {
        std::shared_ptr<State> state = state_;
        mounted.ScriptCode(
            os::sim::HealthDriver::kCodeDataType,
            [state](const os::sim::HealthDriverCall& call, uint8_t* output, uint32_t size, uint32_t* returned,
                    uint32_t* error) { return state->Answer(call, output, size, returned, error); });
    }
    os::sim::HealthDriver& Rows() { return *state_->rows; }
    void Answer(uint16_t command, std::vector<Bytes> replies, int argument1 = kAnyArgument) {
        state_->sequences[{command, argument1}] = Sequence{std::move(replies), 0};
    }
    // How many requests of the command the driver was sent.
    int Requests(uint16_t command) const { return state_->requests[command]; }

  private:
    struct Sequence {
        std::vector<Bytes> replies;
        size_t next;
    };
    struct State {
        std::shared_ptr<os::sim::HealthDriver> rows = std::make_shared<os::sim::HealthDriver>();
        std::map<std::pair<uint16_t, int>, Sequence> sequences;
        std::map<uint16_t, int> requests;

        bool Answer(const os::sim::HealthDriverCall& call, uint8_t* output, uint32_t size, uint32_t* returned,
                    uint32_t* error) {
            const uint16_t command = call.input.size() >= 2 ? health::LoadU16(call.input.data(), 0) : 0;
            ++requests[command];
            auto found = call.input.size() > 8 ? sequences.find({command, call.input[8]}) : sequences.end();
            if (found == sequences.end()) found = sequences.find({command, kAnyArgument});
            if (found == sequences.end())
                return rows->Control(call.code, call.input.data(), static_cast<uint32_t>(call.input.size()),
                                     output, size, returned, error);
            Sequence& sequence = found->second;
            const Bytes& reply = sequence.replies.at(std::min(sequence.next, sequence.replies.size() - 1));
            ++sequence.next;
            if (reply.empty()) {
                *error = os::kErrorNotSupported;
                return false;
            }
            Bytes answer = {static_cast<uint8_t>(command), static_cast<uint8_t>(command >> 8)};
            answer.insert(answer.end(), reply.begin(), reply.end());
            const uint32_t count = std::min<uint32_t>(static_cast<uint32_t>(answer.size()), size);
            std::memcpy(output, answer.data(), count);
            *returned = count;
            return true;
        }
    };
    std::shared_ptr<State> state_;
};

// A healthy machine whose data-type commands a test scripts; every device it opens must be given
// back by the end of the test.
struct ScriptedMachine {
    ScriptedMachine() : driver(HealthyMachine()), script(*driver) {}
    ~ScriptedMachine() { EXPECT_EQ(driver->Opens(), driver->Closes()) << "every device is given back"; }
    os::sim::HealthDriver& Rows() { return script.Rows(); }

    // One data-type request as the driver received it.
    struct Sent {
        uint16_t command, length;
        uint8_t argument1, argument2;
        bool operator==(const Sent& o) const {
            return command == o.command && length == o.length && argument1 == o.argument1 &&
                   argument2 == o.argument2;
        }
        friend std::ostream& operator<<(std::ostream& out, const Sent& s) {
            return out << "{" << s.command << ", length " << s.length << ", " << int(s.argument1) << ", "
                       << int(s.argument2) << "}";
        }
    };
    std::vector<Sent> DataTypeRequests() const {
        std::vector<Sent> sent;
        for (const auto& call : driver->Calls())
            if (call.code == os::sim::HealthDriver::kCodeDataType && call.input.size() >= 16)
                sent.push_back({health::LoadU16(call.input.data(), 0), health::LoadU16(call.input.data(), 2),
                                call.input[8], call.input[9]});
        return sent;
    }
    // The argument-1 bytes of the requests of that command, in order.
    std::vector<int> Arguments1(uint16_t command) const {
        std::vector<int> arguments;
        for (const Sent& s : DataTypeRequests())
            if (s.command == command) arguments.push_back(s.argument1);
        return arguments;
    }

    std::shared_ptr<os::sim::HealthDriver> driver;
    DataTypeScript script;
};

}  // namespace tervox::test
