// Test main for the tests that talk HTTPS: the process re-runs itself inside with-test-trust,
// which trusts a test CA in a private mount namespace, so the client under test keeps its
// certificate checks on. Listing the tests needs no network and runs directly. Under wine the
// test command itself runs inside with-test-trust, since a Windows program cannot enter it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#ifndef _WIN32
#include <unistd.h>
#endif

int main(int argc, char** argv) {
    bool listing = false;
    for (int i = 1; i < argc; ++i) {
        listing = listing || std::strcmp(argv[i], "--gtest_list_tests") == 0;
    }
    if (!listing && std::getenv("BRENVELT_IN_TEST_NAMESPACE") == nullptr) {
#ifdef _WIN32
        std::fputs("run these tests inside tests/support/with-test-trust\n", stderr);
#else
        std::string self(4096, '\0');
        const ssize_t length = readlink("/proc/self/exe", self.data(), self.size() - 1);
        if (length > 0) {
            self.resize(static_cast<std::size_t>(length));
            std::vector<char*> args{const_cast<char*>(BRENVELT_TEST_TRUST), const_cast<char*>("--"),
                                    self.data()};
            for (int i = 1; i < argc; ++i) {
                args.push_back(argv[i]);
            }
            args.push_back(nullptr);
            execv(BRENVELT_TEST_TRUST, args.data());
        }
        std::perror("cannot run with-test-trust");
#endif
        return 1;
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
