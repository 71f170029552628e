/*
 * Prints both messages as empty braces, since neither has members to show.
 */
#include "pkg/crontab/application_handler.h"

namespace velk::crontab {

std::string JobText(const ApplicationRequest&) { return "{}"; }
std::string JobText(const ApplicationResponse&) { return "{}"; }

}  // namespace velk::crontab
