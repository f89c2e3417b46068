// Liveness of an object across modal calls. A save dialog or a message box runs its own message
// loop, and a host may close the effect from inside it (a timer, a project close). Every call
// site that runs such a loop puts a Frame on its stack first; the owner's destructor marks every
// frame still on the stack, and after the modal call returns the site checks its frame before it
// touches the object again. User-interface thread only; frames end in the reverse order of their
// start, as stack frames do.
#pragma once

class ModalFrames {
public:
    ModalFrames() = default;
    ModalFrames(const ModalFrames&) = delete;
    ModalFrames& operator=(const ModalFrames&) = delete;
    ~ModalFrames()
    {
        for (Frame* f = innermost_; f != nullptr; f = f->outer_) f->owner_ = nullptr;
    }

    class Frame {
    public:
        explicit Frame(ModalFrames& owner) : owner_(&owner), outer_(owner.innermost_)
        {
            owner.innermost_ = this;
        }
        Frame(const Frame&) = delete;
        Frame& operator=(const Frame&) = delete;
        ~Frame()
        {
            if (owner_) owner_->innermost_ = outer_;
        }
        // False once the owner has been destroyed: nothing of it may be touched.
        bool alive() const { return owner_ != nullptr; }

    private:
        friend class ModalFrames;
        ModalFrames* owner_;
        Frame* outer_;
    };

private:
    Frame* innermost_ = nullptr;
};
