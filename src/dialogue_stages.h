#pragma once

#include "console/text_console.h"
#include "dialogue/dialogue_driver.h"
#include "printer/printer_channel.h"

namespace cvrisk {

// The stages of the dialogue, each the one of its folder, on `console` and `printer`; both must
// outlive the stages.
DialogueStages make_dialogue_stages(TextConsole& console, PrinterChannel& printer);

}  // namespace cvrisk
