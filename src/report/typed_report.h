#pragma once

#include <string>
#include <string_view>

#include "console/text_console.h"
#include "printer/printer_channel.h"
#include "risk/risk_profile.h"

namespace cvrisk {

// The name entry and the printer notice; returns the name (first text field of the line).
std::string prepare_report(TextConsole& console);

// Prints one 40-line copy of the report; touches nothing on the screen.
void print_report_copy(PrinterChannel& printer, const RiskProfile& profile, std::string_view name);

}  // namespace cvrisk
