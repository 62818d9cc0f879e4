#pragma once
// The common base of the program's components: not copyable, destroyed through the base.
// Ownership is RAII (members and std::unique_ptr), so a component records no owner.

class TComponent {
public:
    TComponent() = default;
    virtual ~TComponent() = default;

    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;
};
