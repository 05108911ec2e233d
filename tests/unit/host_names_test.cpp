// The name rule for a TLS library that leaves it to the program: names and
// whole-label wildcards in the leftmost place only, never over a single
// label.
#include "event_log/platform/host_names.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(HostNames, NamesAndWholeLabelWildcards) {
    struct NameCase {
        // A std::string rather than a C string, because one name holds a zero byte.
        std::string name;  // the certificate's
        const char* host;
        bool covered;
    };
    // One trailing dot of the name is ignored. A wildcard stands for exactly one label that is not
    // empty, so *.example.test covers neither example.test nor a.loghost.example.test. At least
    // two labels must follow it, and the dot in "*.test." does not count as a second one.
    const NameCase cases[] = {
        {"loghost.example.test", "loghost.example.test", true},
        {"LogHost.Example.TEST", "loghost.example.test", true},
        {"loghost.example.test.", "loghost.example.test", true},
        {"loghost.example.test", "loghost.example.tes", false},
        {"loghost.example.test", "xloghost.example.test", false},
        {"*.example.test", "loghost.example.test", true},
        {"*.EXAMPLE.test", "loghost.example.test", true},
        {"*.example.test", "example.test", false},
        {"*.example.test", "a.loghost.example.test", false},
        {"*.example.test", ".example.test", false},
        {"*.test", "example.test", false},
        {"*.test.", "example.test", false},
        {"*", "loghost", false},
        {"*.*.test", "a.b.test", false},
        {"*.example.*", "a.example.test", false},
        {"a*.example.test", "ab.example.test", false},
        {"xn--bcher-kva.example.test", "xn--bcher-kva.example.test", true},
        {std::string("loghost\0.evil.test", 18), "loghost", false},
        {"", "loghost", false},
        {"loghost", "", false},
    };
    for (const NameCase& c : cases) {
        // The length is passed along so that the name with the zero byte is judged whole, all 18
        // bytes; cut at the zero it would read loghost and match.
        EXPECT_EQ(NameCoversHost(c.name.data(), c.name.size(), c.host), c.covered) << c.name << " for " << c.host;
    }
}

TEST(HostNames, ConstraintsTakeWholeLabels) {
    struct ConstraintCase {
        const char* name;
        const char* constraint;
        bool within;
    };
    // A match has to begin at a label's start, so badallowed.test is outside allowed.test although
    // it ends with the same letters. A leading dot in the constraint asks for at least one further
    // label, and an empty constraint admits the name given here.
    const ConstraintCase cases[] = {
        {"allowed.test", "allowed.test", true},
        {"www.allowed.test", "allowed.test", true},
        {"a.b.ALLOWED.test", "allowed.TEST", true},
        {"badallowed.test", "allowed.test", false},
        {"allowed.test.evil", "allowed.test", false},
        {"test", "allowed.test", false},
        {"www.allowed.test", ".allowed.test", true},
        {"allowed.test", ".allowed.test", false},
        {"localhost", "", true},
        {"localhost", "localhost", true},
        {"evil.example.test", "localhost", false},
    };
    for (const ConstraintCase& c : cases) {
        EXPECT_EQ(NameWithinDnsConstraint(c.name, strlen(c.name), c.constraint, strlen(c.constraint)), c.within)
            << c.name << " within " << c.constraint;
    }
}

}  // namespace
