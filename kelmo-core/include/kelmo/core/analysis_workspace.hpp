#pragma once
// What a batch of analyses keeps from one result to the next: the aligned captures and the workers'
// transform buffers, tens of megabytes that a fresh analysis would allocate and fault in again. The batch
// makes one, passes it to each analysis in turn (one at a time) and releases it when it ends; the calls
// without one make their own for that call. The results are the same either way.

#include <memory>

namespace kelmo {

namespace analysis_detail {
class Workspace;
}

class AnalysisWorkspace {
  public:
    AnalysisWorkspace();
    ~AnalysisWorkspace();
    AnalysisWorkspace(const AnalysisWorkspace&) = delete;
    AnalysisWorkspace& operator=(const AnalysisWorkspace&) = delete;

    analysis_detail::Workspace& buffers() { return *buffers_; }

  private:
    std::unique_ptr<analysis_detail::Workspace> buffers_;
};

}  // namespace kelmo
