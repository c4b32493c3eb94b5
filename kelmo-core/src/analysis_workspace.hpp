#pragma once
// The buffers an analysis keeps for the next one through an AnalysisWorkspace: each step asks for its own
// kind of buffer by type, so a step's buffers stay private to the file that defines them.

#include <map>
#include <memory>
#include <typeindex>
#include <typeinfo>
#include <vector>

namespace kelmo::analysis_detail {

class Workspace {
  public:
    // The one T this workspace keeps, made empty on first use. Whoever takes it overwrites what it reads.
    template <class T>
    T& kept() {
        std::shared_ptr<void>& slot = kept_[std::type_index(typeid(T))];
        if (!slot) slot = std::make_shared<T>();
        return *static_cast<T*>(slot.get());
    }

    // At least `workers` T, one for each worker of a pool.
    template <class T>
    std::vector<T>& per_worker(std::size_t workers) {
        auto& buffers = kept<PerWorker<T>>().buffers;
        if (buffers.size() < workers) buffers.resize(workers);
        return buffers;
    }

  private:
    template <class T>
    struct PerWorker {
        std::vector<T> buffers;
    };
    std::map<std::type_index, std::shared_ptr<void>> kept_;
};

// The caller's workspace, else `own` (for a one-shot call).
inline Workspace& workspace_or(Workspace* given, Workspace& own) {
    return given != nullptr ? *given : own;
}

}  // namespace kelmo::analysis_detail
