// SPDX-License-Identifier: LGPL-2.1-or-later
// The elevation command of the client tests, installed set-user-id root as pkexec is: it runs
// the program "stubhost" beside it, whatever program it is given, wholly as root, with the
// arguments after the program, a plain environment and PKEXEC_UID naming the user who called.
#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include <grp.h>
#include <libgen.h>
#include <unistd.h>

int main(int argc, char *argv[])
{
    if (argc < 2)
        return 127;
    const uid_t caller = getuid();

    char self[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0)
        return 127;
    self[length] = '\0';
    const std::string program = std::string(dirname(self)) + "/stubhost";

    if (setgroups(0, nullptr) != 0 || setresgid(0, 0, 0) != 0 || setresuid(0, 0, 0) != 0) {
        std::perror("elevate");
        return 126;
    }

    std::vector<char *> arguments {const_cast<char *>(program.c_str())};
    for (int i = 2; i < argc; ++i)
        arguments.push_back(argv[i]);
    arguments.push_back(nullptr);
    std::string callerVariable = "PKEXEC_UID=" + std::to_string(caller);
    std::string path = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
    char *environment[] = {&callerVariable[0], &path[0], nullptr};
    execve(program.c_str(), arguments.data(), environment);
    std::perror("elevate");
    return 127;
}
