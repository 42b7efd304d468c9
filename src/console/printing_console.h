#pragma once

namespace cvrisk {

// The two things that printing asks of the console; TextConsole is the real one.
class PrintingConsole {
 public:
  // If the break request is set: clears it, drops the type-ahead and throws UserBreak.
  virtual void poll_break() = 0;
  // Shows the screen on the terminal now, before a step that may take long without a key wait
  // (printing), so that what stands in the model is what the user sees meanwhile.
  virtual void show() = 0;

 protected:
  ~PrintingConsole() = default;
};

}  // namespace cvrisk
