#pragma once
// The application ping job's request and response (both empty) and its event handler.
#include <string>

#include "pkg/crontab/job_log.h"

namespace velk::crontab {

struct ApplicationRequest {};
struct ApplicationResponse {};

std::string JobText(const ApplicationRequest&);
std::string JobText(const ApplicationResponse&);

class ApplicationHandler final : public JobLogHandler<ApplicationRequest, ApplicationResponse> {};

}  // namespace velk::crontab
