/*
 * Owns the job event streams and, given an estimator and the folder's lock, the compute node. The
 * node's changes come back through publish to the owner's streams; new jobs and cancellations go
 * the other way through queued and cancel_requested, which do nothing without a node.
 * start_jobs_area has to succeed before jobs_area is called, since it sets the pointer that is
 * dereferenced there.
 */
#include "jobs_area.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "core_estimator.hpp"
#include "kelmo/service/request.hpp"
#include "measurement_data.hpp"

namespace kelmo::service {

namespace {

// An exclusive lock on the folder's node lock file, or -1 when another service holds it.
int lock_node(const std::filesystem::path& folder) {
    const auto file = folder / "compute-node.lock";
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    // LOCK_NB makes a second service give up at once instead of waiting. The lock lasts until the
    // descriptor is closed or the process ends, so a lock file left behind blocks nobody.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

JobsArea::JobsArea(ServiceState& service, JobsAreaOptions options) : events_(service.clock, options.streams) {
    if (!options.estimator) return;
    node_lock_ = lock_node(service.folder);
    if (node_lock_ < 0) {
        std::fputs(
            "kelmo-service: another service runs the compute node of this folder; this one runs none\n",
            stderr);
        return;
    }
    // The callback holds this, so the area must stay at its address as long as the node lives.
    node_ = std::make_unique<ComputeNode>(service.db, service.clock, options.node,
                                          std::move(options.estimator), std::move(options.measurement_file),
                                          [this](const Job& job) { publish(job); });
}

JobsArea::~JobsArea() {
    // The node's last changes still reach the streams, so it stops first.
    node_.reset();
    events_.close();
    // The lock goes last, so no other service can start a node on this folder while this one's is
    // still stopping.
    if (node_lock_ >= 0) ::close(node_lock_);
}

Status JobsArea::start() {
    if (node_) TRY(node_->start());
    return {};
}

std::vector<ComputeServer> JobsArea::compute_servers() const {
    if (!node_) return {};
    return {{node_->settings().id, node_->settings().name, "NORMAL"}};
}

std::optional<std::string> JobsArea::node_name(std::optional<std::int64_t> id) const {
    if (!node_ || !id || *id != node_->settings().id) return std::nullopt;
    return node_->settings().name;
}

void JobsArea::publish(const Job& job) {
    events_.publish(job.owner_id, "job.updated", json::write_compact(job));
}

void JobsArea::queued() {
    if (node_) node_->wake();
}

void JobsArea::cancel_requested(std::int64_t job_id) {
    if (node_) node_->cancel(job_id);
}

JobsAreaOptions default_jobs_options() {
    JobsAreaOptions options;
    options.estimator = estimate_surface_impedance_artifact;
    if (const char* slots = std::getenv("KELMO_SERVICE_COMPUTE_SLOTS")) {
        auto n = parse_whole_number(slots);
        // A value outside 1 to 64 is ignored, not clamped: 65 leaves the default in place.
        if (n && *n >= 1 && *n <= 64) options.node.slots = static_cast<std::size_t>(*n);
    }
    return options;
}

Status start_jobs_area(ServiceState& service, JobsAreaOptions options) {
    if (!options.measurement_file) options.measurement_file = measurement_file_source(service.folder);
    auto area = std::make_shared<JobsArea>(service, std::move(options));
    // When the start fails, the area is destroyed on return and service.jobs stays as it was.
    TRY(area->start());
    service.jobs = std::move(area);
    return {};
}

JobsArea& jobs_area(const Context& ctx) {
    return *ctx.service.jobs;
}

}  // namespace kelmo::service
