#pragma once
// The long-lived part of the analysis areas: the open job event streams and the compute node. Made when the
// service starts serving and kept by the service state; destroyed (the node's workers stopped and joined)
// before the database closes. One node per service folder: a second service started on the same folder runs
// none, so that no job is ever taken twice.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "compute_node.hpp"
#include "job_events.hpp"
#include "job_store.hpp"
#include "kelmo/service/context.hpp"

namespace kelmo::service {

struct ComputeServer {
    std::int64_t id = 0;
    std::string name;
    std::string status;
};
KELMO_JSON_RECORD(ComputeServer, "ComputeServer", field("id", &ComputeServer::id),
                  field("name", &ComputeServer::name), field("status", &ComputeServer::status));

struct JobsAreaOptions {
    JobEvents::Limits streams;
    NodeSettings node;
    // Without an estimator the service runs no node: jobs wait, and the node list is empty.
    Estimator estimator;
    // Empty: each job's measurement file is read from the service's stored files.
    MeasurementFileSource measurement_file;
};

class JobsArea {
  public:
    JobsArea(ServiceState& service, JobsAreaOptions options);
    ~JobsArea();

    Status start();
    JobEvents& events() { return events_; }
    // The nodes jobs may be sent to.
    std::vector<ComputeServer> compute_servers() const;
    std::optional<std::string> node_name(std::optional<std::int64_t> id) const;

    // A committed change reaches the owner's streams.
    void publish(const Job& job);
    // A job was queued.
    void queued();
    // A running job was asked to stop.
    void cancel_requested(std::int64_t job_id);

  private:
    JobEvents events_;
    int node_lock_ = -1;
    std::unique_ptr<ComputeNode> node_;
};

// The options the service runs with: the estimator of kelmo-core, `KELMO_SERVICE_COMPUTE_SLOTS` workers
// (default 1).
JobsAreaOptions default_jobs_options();

// Makes and starts the area and hands it to the service state.
Status start_jobs_area(ServiceState& service, JobsAreaOptions options = default_jobs_options());

// The running service's area.
JobsArea& jobs_area(const Context& ctx);

}  // namespace kelmo::service
