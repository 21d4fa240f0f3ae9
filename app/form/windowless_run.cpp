/*
 * Runs the whole check inside the form's constructor: being unattended it clicks itself, and the
 * starter set here works on this thread.
 */
#include "app/form/windowless_run.h"

#include "update/update_check.h"

namespace updater::form {

void RunWindowless(FormSetup setup) {
  setup.check.unattended = true;
  setup.start_check = [](std::shared_ptr<CheckWindow> window, CheckSettings settings) {
    RunUpdateCheck(*window, settings);
    return true;
  };
  WindowlessView view;
  const SharedForm form(view, std::make_unique<CallerThread>(), std::move(setup));
}

}  // namespace updater::form
