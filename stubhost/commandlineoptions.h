// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef COMMANDLINEOPTIONS_H
#define COMMANDLINEOPTIONS_H

// The names of the program's options, shared by their registration and every query.
namespace CommandLineOptions {

// Holds option names as plain character arrays without leading dashes, so that the code
// registering an option and the code asking for it use the same spelling. A name changed here
// changes what users must type.
constexpr char HelpShort[] = "h";
constexpr char HelpLong[] = "help";
constexpr char Version[] = "version";
constexpr char FrameworkVersion[] = "framework-version";
// Registered together with the long form as one option, so a query by either name gives the same
// answer.
constexpr char VerboseShort[] = "v";
constexpr char VerboseLong[] = "verbose";
constexpr char Proxy[] = "proxy";
constexpr char Script[] = "script";
constexpr char CheckUpdates[] = "checkupdates";
constexpr char Updater[] = "updater";
constexpr char ManagePackages[] = "manage-packages";
constexpr char NoForceInstallation[] = "no-force-installations";
constexpr char ShowVirtualComponents[] = "show-virtual-components";
constexpr char LoggingRules[] = "logging-rules";
constexpr char CreateLocalRepository[] = "create-local-repository";
constexpr char AddRepository[] = "addRepository";
constexpr char AddTmpRepository[] = "addTempRepository";
constexpr char SetTmpRepository[] = "setTempRepository";
constexpr char StartServer[] = "startserver";
constexpr char StartClient[] = "startclient";
constexpr char InstallCompressedRepository[] = "installCompressedRepository";
constexpr char SilentUpdate[] = "silentUpdate";
constexpr char Platform[] = "platform";
// Not an option: this is the label under which the help text lists the positional arguments.
constexpr char KeyValue[] = "Key=Value";
constexpr char UrlQuery[] = "url-query";

} // namespace CommandLineOptions

#endif // COMMANDLINEOPTIONS_H
